#pragma once
// Complex volumes of every coil and frame (repetition, contrast, slice), held as one block:
// element (coil, frame, z, y, x) at (((coil * frames + frame) * nz + z) * ny + y) * nx + x.

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace recon {

struct CoilVolumes {
  std::array<int, 3> size{0, 0, 0}; // nx, ny, nz
  int coils = 0, frames = 0;
  std::vector<std::complex<float>> values;

  CoilVolumes() = default;
  CoilVolumes(const std::array<int, 3> &size, int coils, int frames)
      : size(size), coils(coils), frames(frames), values(volume_voxels() * volumes()) {}

  std::size_t volume_voxels() const {
    return static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]) *
           static_cast<std::size_t>(size[2]);
  }
  std::size_t volumes() const {
    return static_cast<std::size_t>(coils) * static_cast<std::size_t>(frames);
  }
  std::span<std::complex<float>> volume(int coil, int frame) {
    return std::span(values).subspan(
        (static_cast<std::size_t>(coil) * frames + static_cast<std::size_t>(frame)) *
            volume_voxels(),
        volume_voxels());
  }
  std::span<const std::complex<float>> volume(int coil, int frame) const {
    return std::span(values).subspan(
        (static_cast<std::size_t>(coil) * frames + static_cast<std::size_t>(frame)) *
            volume_voxels(),
        volume_voxels());
  }
};

// The central `to` part of every volume of `from` (a crop along each axis about n / 2, which
// keeps the centre pixel n / 2 at to / 2).
CoilVolumes central_part(const CoilVolumes &from, const std::array<int, 3> &to);

} // namespace recon
