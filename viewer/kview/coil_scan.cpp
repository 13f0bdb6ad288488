#include "coil_scan.hpp"

#include "image_volume.hpp"
#include "line_placement.hpp"
#include "maps_in/nifti_volume.hpp"
#include "panel_rendering.hpp"
#include "phantom/raw_reader.hpp"
#include "recon/mrd/mrd_reader.hpp"
#include "recon/mrd/mrd_reconstruction.hpp"
#include "reconstruction.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kview {

// Fills a scan's private parts for the loaders below.
struct ScanBuilder {
  std::unique_ptr<CoilScan> scan{new CoilScan()};

  ScanBuilder(int width, int height, int planes) {
    scan->width_ = width;
    scan->height_ = height;
    scan->planes_ = planes;
  }
  void axis(std::string name, int size, int start, int stride) {
    if (size > 1)
      scan->axes_.push_back({std::move(name), size, start, stride});
  }
  CoilImages &add_coil(const std::filesystem::path &file, std::size_t kspace_voxels) {
    const std::size_t n = scan->voxels();
    return scan->coils_.emplace_back(CoilImages{file, AlignedBuffer<float>(n),
                                                AlignedBuffer<float>(n),
                                                AlignedBuffer<float>(kspace_voxels)});
  }
  void kspace(int width, int height) {
    scan->kspace_width_ = width;
    scan->kspace_height_ = height;
  }
  // sqrt(sum over coils of re^2 + im^2) in double, rounded once.
  void combine_coils() {
    scan->combined_ = AlignedBuffer<float>(scan->voxels());
    for (std::size_t i = 0; i < scan->voxels(); ++i) {
      double sum = 0.0;
      for (const CoilImages &coil : scan->coils_) {
        const double re = coil.real[i], im = coil.imag[i];
        sum += re * re + im * im;
      }
      scan->combined_[i] = static_cast<float>(std::sqrt(sum));
    }
  }
  CoilScan &operator*() { return *scan; }
  std::unique_ptr<CoilScan> done() { return std::move(scan); }
  AlignedBuffer<float> &combined() { return scan->combined_; }
  void raw(const ViewerConfig &config) {
    scan->raw_config_ = config;
    scan->checkerboard_ =
        config.layout == LineLayout::Volume ? Checkerboard::Volume : Checkerboard::InPlane;
  }
  void placement(const NiftiAffine &affine) { scan->placement_ = affine; }
};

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

bool ends_with(const std::filesystem::path &path, const char *ending) {
  return path.string().ends_with(ending);
}

} // namespace

bool names_mrd_file(const std::filesystem::path &path) {
  return ends_with(path, ".h5") || ends_with(path, ".mrd");
}

bool names_nifti_file(const std::filesystem::path &path) {
  return ends_with(path, ".nii") || ends_with(path, ".nii.gz");
}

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
  const int m = config.image_size;
  ScanBuilder b(m, m, config.depth);
  b.raw(config);
  b.kspace(m, m);
  b.axis(std::string(stack_axis_name(config)), config.depth, config.display_index, 1);
  b.placement(centred_affine({m, m, config.depth, 1}, default_voxel_mm));
  for (const std::filesystem::path &file : files) {
    const ReadResult read = reconstruction.reconstruct(file);
    if (!succeeded(read)) {
      load.error = read_failure_text(read, file);
      return load;
    }
    if (read.status == ReadStatus::Short)
      load.warnings.push_back(short_file_text(read, file));
    CoilImages &coil = b.add_coil(file, config.voxel_count());
    const ImageVolume &image = reconstruction.volume();
    copy_into(coil.real, image.real);
    copy_into(coil.imag, image.imag);
    place_lines(config, reconstruction.input(), kspace);
    for (std::size_t i = 0; i < config.voxel_count(); ++i) {
      const double kre = kspace.real[i], kim = kspace.imag[i];
      coil.kspace_magnitude[i] = static_cast<float>(std::sqrt(kre * kre + kim * kim));
    }
  }
  b.combine_coils();
  load.scan = b.done();
  return load;
}

ScanLoad load_mrd_scan(const std::filesystem::path &file) {
  ScanLoad load;
  try {
    recon::ReconOptions options;
    options.keep_kspace = true;
    const recon::MrdImages images = recon::reconstruct_mrd(recon::read_mrd_file(file), options);
    const recon::ImageLayout &l = images.layout;
    const int depth = l.image[2] * l.slices, planes = depth * l.contrasts * l.repetitions;
    ScanBuilder b(l.image[0], l.image[1], planes);
    b.axis(l.image[2] > 1 && l.slices == 1 ? "Partition" : "Slice", depth, depth / 2, 1);
    b.axis("Echo", l.contrasts, 0, depth);
    b.axis("Repetition", l.repetitions, 0, depth * l.contrasts);
    const recon::Affine a = recon::image_affine(l);
    NiftiAffine placement{};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        placement[r][c] = a[r][c];
    b.placement(placement);
    // The k-space panel follows the image planes where k-space has as many partitions.
    const bool kspace = !images.kspace_magnitude.empty() && images.kspace_size[2] == l.image[2];
    const std::size_t kspace_voxels = kspace ? images.kspace_magnitude.size() / l.coils : 0;
    if (kspace)
      b.kspace(images.kspace_size[0], images.kspace_size[1]);
    for (int c = 0; c < l.coils; ++c) {
      CoilImages &coil = b.add_coil(file, kspace_voxels);
      const std::complex<float> *values = images.coils.values.data() + c * (*b).voxels();
      for (std::size_t i = 0; i < (*b).voxels(); ++i) {
        coil.real[i] = values[i].real();
        coil.imag[i] = values[i].imag();
      }
      if (kspace)
        std::memcpy(coil.kspace_magnitude.data(),
                    images.kspace_magnitude.data() + c * kspace_voxels,
                    kspace_voxels * sizeof(float));
    }
    b.combined() = AlignedBuffer<float>((*b).voxels());
    for (std::size_t i = 0; i < (*b).voxels(); ++i)
      b.combined()[i] = std::abs(images.combined.values[i]);
    load.scan = b.done();
  } catch (const std::exception &e) {
    load.error = e.what();
  }
  return load;
}

ScanLoad load_nifti_scan(const std::filesystem::path &file) {
  ScanLoad load;
  try {
    std::optional<vortiq::DataType> type;
    const vortiq::NiftiVolume v =
        vortiq::read_nifti(file.string(), [&](const vortiq::NiftiVolume &header) {
          type = vortiq::from_nifti_type(header.datatype);
          if (!type)
            throw std::runtime_error("NIfTI file:\"" + file.string() + "\" holds " +
                                     header.datatype_name + " data, which kview cannot show.");
          for (std::int64_t n : header.grid)
            if (n > std::numeric_limits<int>::max() / 2)
              throw std::runtime_error("NIfTI file:\"" + file.string() + "\" is too large.");
        });
    const auto planes = static_cast<int>(v.grid[2] * v.volumes);
    ScanBuilder b(static_cast<int>(v.grid[0]), static_cast<int>(v.grid[1]), planes);
    b.axis("Slice", static_cast<int>(v.grid[2]), static_cast<int>(v.grid[2] / 2), 1);
    b.axis("Volume", static_cast<int>(v.volumes), 0, static_cast<int>(v.grid[2]));
    b.placement(v.affine);
    CoilImages &coil = b.add_coil(file, 0);
    const double slope = v.slope != 0.0 ? v.slope : 1.0;
    const vortiq::ComplexMap values =
        vortiq::convert_complex_map(v.bytes.data(), *type, (*b).voxels(), slope, v.intercept);
    for (std::size_t i = 0; i < values.size(); ++i) {
      coil.real[i] = values[i].first;
      coil.imag[i] = values[i].second;
    }
    b.combine_coils();
    load.scan = b.done();
  } catch (const std::exception &e) {
    load.error = e.what();
  }
  return load;
}

} // namespace kview
