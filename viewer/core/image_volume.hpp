#pragma once
// The reconstructed volume: real and imaginary parts (k-space, then image after the
// transform) and the derived magnitude and phase, each Z x M x M floats with x fastest:
// element (z, y, x) is at (z * M + y) * M + x.

#include "aligned_buffer.hpp"
#include "viewer_config.hpp"

#include <cstddef>
#include <span>

namespace kview {

struct ImageVolume {
  explicit ImageVolume(const ViewerConfig &config);

  int depth;      // Z
  int image_size; // M
  AlignedBuffer<float> real, imag, magnitude, phase;

  std::size_t voxel_count() const { return real.size(); }
  std::size_t slice_voxels() const {
    return static_cast<std::size_t>(image_size) * static_cast<std::size_t>(image_size);
  }
  std::size_t index(int z, int y, int x) const {
    return (static_cast<std::size_t>(z) * image_size + y) * image_size + x;
  }
  // The M x M values of slice z of one of the four arrays.
  std::span<const float> slice(const AlignedBuffer<float> &array, int z) const {
    return array.span().subspan(static_cast<std::size_t>(z) * slice_voxels(), slice_voxels());
  }
};

} // namespace kview
