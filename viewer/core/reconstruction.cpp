#include "reconstruction.hpp"

#include "derived_images.hpp"
#include "line_placement.hpp"

#include <array>
#include <cstring>

namespace kview {

Reconstruction::Reconstruction(const ViewerConfig &config, int threads)
    : config_((validate_config(config), config)), input_(2 * config.sample_count()),
      volume_(config), transform_(config, threads) {}

ReadResult Reconstruction::reconstruct(const std::filesystem::path &path) {
  const ReadResult read = read_raw_floats(path, input_.span());
  if (!succeeded(read))
    return read;
  place_lines(config_, input_.span(), volume_, transform_.threads());
  transform_.run(volume_);
  compute_derived_images(volume_, transform_.threads());
  return read;
}

SaveResult save_results(const ImageVolume &volume, const std::filesystem::path &folder) {
  const std::array<WriteTarget, 4> files{{
      {"abs.flt", volume.magnitude.span()},
      {"phase.flt", volume.phase.span()},
      {"real.flt", volume.real.span()},
      {"imag.flt", volume.imag.span()},
  }};
  return write_raw_files(folder, files);
}

std::string read_failure_text(const ReadResult &failed, const std::filesystem::path &path) {
  return std::string("cannot ") + (failed.status == ReadStatus::CannotOpen ? "open" : "read") +
         " file:\"" + path.string() + "\": " + std::strerror(failed.error_code);
}

std::string short_file_text(const ReadResult &read, const std::filesystem::path &path) {
  return "short file:\"" + path.string() + "\" holds " + std::to_string(read.bytes_read) +
         " of the " + std::to_string(read.bytes_expected) +
         " bytes this configuration reads; the rest was filled with zeros";
}

std::string save_failure_text(const SaveResult &failed, const std::filesystem::path &folder) {
  const bool folder_failed = failed.file_name == nullptr;
  const std::filesystem::path where = folder_failed ? folder : folder / failed.file_name;
  return std::string("cannot ") + (failed.status == SaveStatus::CannotOpen ? "open" : "write") +
         (folder_failed ? " output folder" : " result file") + ":\"" + where.string() +
         "\": " + std::strerror(failed.error_code);
}

} // namespace kview
