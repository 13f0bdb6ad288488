#pragma once
// One raw k-space file to images: read, place the lines, transform, derive magnitude and
// phase. Each program holds one Reconstruction for its whole life; every buffer is sized by
// the configuration and allocated here, once.

#include "aligned_buffer.hpp"
#include "image_volume.hpp"
#include "raw_file.hpp"
#include "viewer_config.hpp"
#include "volume_transform.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace kview {

class Reconstruction {
public:
  // `threads` 0 uses the OpenMP default; the images do not depend on it. With one thread no
  // OpenMP construct is entered.
  explicit Reconstruction(const ViewerConfig &config, int threads = 0);

  // Contract: reads the file at `path` into the input buffer (2 x N x N x Z floats; a
  // longer file is read only that far, a shorter one leaves zeros after its end), places its
  // lines, applies the unitary transform along x, y (and z for 3D) and computes magnitude
  // and phase, overwriting all four arrays of volume(). If the file cannot be opened or read,
  // the volume is unchanged and the result says so.
  ReadResult reconstruct(const std::filesystem::path &path);

  const ViewerConfig &config() const { return config_; }
  const ImageVolume &volume() const { return volume_; }
  std::span<const float> input() const { return input_.span(); }

private:
  ViewerConfig config_;
  AlignedBuffer<float> input_;
  ImageVolume volume_;
  VolumeTransform transform_;
};

// True when `result` allows the images to be shown (the file was read, maybe short).
inline bool succeeded(const ReadResult &result) {
  return result.status == ReadStatus::Complete || result.status == ReadStatus::Short;
}

// Contract: writes "abs.flt" (magnitude), "phase.flt", "real.flt" and "imag.flt" into
// `folder` (empty: the current working directory), each Z x M x M floats in the volume's
// order, each renamed into place only once all four are written (write_raw_files), so a
// failure leaves the previous results whole. Prints nothing: the result names the file (or
// folder) that failed and why, and the caller reports it once (save_failure_text words it).
SaveResult save_results(const ImageVolume &volume, const std::filesystem::path &folder = {});

// The one wording of a file that could not be read: "cannot open file:\"PATH\": REASON"
// (or "read"), and of a short one: "short file:\"PATH\" holds B of the E bytes this
// configuration reads; the rest was filled with zeros".
std::string read_failure_text(const ReadResult &failed, const std::filesystem::path &path);
std::string short_file_text(const ReadResult &read, const std::filesystem::path &path);

// The one wording of a failed save, for the window's message box and the command's standard
// error: "cannot open result file:\"FOLDER/NAME\": REASON" (or "output folder", or "write").
std::string save_failure_text(const SaveResult &failed, const std::filesystem::path &folder);

} // namespace kview
