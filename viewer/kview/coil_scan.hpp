#pragma once
// One scan as the kview browser holds it: the images of every coil file of one acquisition,
// reconstructed with one configuration, their root-sum-of-squares combination, and each
// coil's k-space magnitude for the k-space panel. No toolkit.

#include "aligned_buffer.hpp"
#include "viewer_config.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kview {

struct CoilImages {
  std::filesystem::path file;
  AlignedBuffer<float> real, imag;       // the image, Z x M x M (the ImageVolume order)
  AlignedBuffer<float> kspace_magnitude; // |k| of the placed k-space, Z x M x M
};

class CoilScan {
public:
  const ViewerConfig &config() const { return config_; }
  int coil_count() const { return static_cast<int>(coils_.size()); }
  const CoilImages &coil(int c) const { return coils_[static_cast<std::size_t>(c)]; }
  // sqrt(sum over coils of re^2 + im^2), summed in double and rounded once to float; for one
  // coil its magnitude.
  const AlignedBuffer<float> &combined_magnitude() const { return combined_; }

  std::size_t index(int z, int y, int x) const {
    return (static_cast<std::size_t>(z) * config_.image_size + y) * config_.image_size + x;
  }

private:
  friend struct ScanLoad load_scan(const ViewerConfig &,
                                   const std::vector<std::filesystem::path> &);
  explicit CoilScan(const ViewerConfig &config) : config_(config) {}

  ViewerConfig config_;
  std::vector<CoilImages> coils_;
  AlignedBuffer<float> combined_;
};

struct ScanLoad {
  std::unique_ptr<CoilScan> scan; // null when `error` says why nothing was loaded
  std::string error;
  std::vector<std::string> warnings; // short files, each read with zeros after its end
};

// Contract: reconstructs every file of `files` (one per receive coil, at least one) with
// `config` exactly as the kview programs do, and combines them. Files of different sizes are
// refused, as they cannot be coils of one scan; a file that cannot be read is refused with
// read_failure_text's wording. Nothing is written.
ScanLoad load_scan(const ViewerConfig &config, const std::vector<std::filesystem::path> &files);

} // namespace kview
