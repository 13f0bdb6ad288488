#include "coil_scan.hpp"

#include "image_volume.hpp"
#include "line_placement.hpp"
#include "reconstruction.hpp"

#include <cmath>
#include <cstring>
#include <system_error>

namespace kview {
namespace {

void copy_into(AlignedBuffer<float> &to, const AlignedBuffer<float> &from) {
  std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
}

// Coils of one scan are files of one size; a mismatch means a file of another scan slipped in.
std::string size_mismatch(const std::vector<std::filesystem::path> &files) {
  std::error_code error;
  const std::uintmax_t first = std::filesystem::file_size(files.front(), error);
  if (error)
    return {};
  for (const std::filesystem::path &file : files) {
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size != first)
      return "the coil files differ in size:\"" + files.front().string() + "\" holds " +
             std::to_string(first) + " bytes, \"" + file.string() + "\" " + std::to_string(size) +
             "; they cannot be coils of one scan";
  }
  return {};
}

} // namespace

ScanLoad load_scan(const ViewerConfig &config, const std::vector<std::filesystem::path> &files) {
  ScanLoad load;
  if (files.empty()) {
    load.error = "no file given";
    return load;
  }
  load.error = size_mismatch(files);
  if (!load.error.empty())
    return load;

  Reconstruction reconstruction(config);
  ImageVolume kspace(config);
  std::unique_ptr<CoilScan> scan(new CoilScan(config));
  const std::size_t voxels = config.voxel_count();
  std::vector<double> sum_of_squares(voxels, 0.0);
  for (const std::filesystem::path &file : files) {
    const ReadResult read = reconstruction.reconstruct(file);
    if (!succeeded(read)) {
      load.error = read_failure_text(read, file);
      return load;
    }
    if (read.status == ReadStatus::Short)
      load.warnings.push_back(short_file_text(read, file));
    CoilImages coil{file, AlignedBuffer<float>(voxels), AlignedBuffer<float>(voxels),
                    AlignedBuffer<float>(voxels)};
    const ImageVolume &image = reconstruction.volume();
    copy_into(coil.real, image.real);
    copy_into(coil.imag, image.imag);
    place_lines(config, reconstruction.input(), kspace);
    for (std::size_t i = 0; i < voxels; ++i) {
      const double re = image.real[i], im = image.imag[i];
      sum_of_squares[i] += re * re + im * im;
      const double kre = kspace.real[i], kim = kspace.imag[i];
      coil.kspace_magnitude[i] = static_cast<float>(std::sqrt(kre * kre + kim * kim));
    }
    scan->coils_.push_back(std::move(coil));
  }
  scan->combined_ = AlignedBuffer<float>(voxels);
  for (std::size_t i = 0; i < voxels; ++i)
    scan->combined_[i] = static_cast<float>(std::sqrt(sum_of_squares[i]));
  load.scan = std::move(scan);
  return load;
}

} // namespace kview
