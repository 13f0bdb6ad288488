#pragma once
// Combining the coils of a reconstruction into one image: root-sum-of-squares, or with known
// receive sensitivities; and those sensitivities taken from maps on another voxel grid (a
// phantom's receive maps) to the image's voxels.

#include "recon/mrd/coil_volumes.hpp"
#include "recon/mrd/image_layout.hpp"

#include <array>
#include <complex>
#include <vector>

namespace recon {

// Complex sensitivities of every coil on a voxel grid, element (coil, z, y, x) at
// ((coil * nz + z) * ny + y) * nx + x, voxel i of n along an axis at (i - n/2) x fov / n mm from
// the grid's centre (the engine's own placement of phantom voxels).
struct SensitivityMaps {
  std::array<int, 3> size{0, 0, 0};
  std::array<double, 3> fov_mm{0, 0, 0};
  int coils = 0;
  std::vector<std::complex<float>> values;
};

// The maps at every image voxel of every slice (one frame per slice), trilinear between the
// grid's voxels and held at its edge beyond them. Throws std::invalid_argument when the coil
// counts differ.
CoilVolumes sensitivities_on_image(const SensitivityMaps &maps, const ImageLayout &layout);

// One image per frame: sqrt(sum |x_c|^2) (summed in double) with the phase of the first coil, so
// that a single coil's image is kept as it is.
CoilVolumes root_sum_of_squares(const CoilVolumes &coils);

// sum conj(S_c) x_c / sum |S_c|^2 (0 where no coil is sensitive); the sensitivities of a slice
// serve every frame of that slice (frames cycle through slices fastest).
CoilVolumes combine_with_sensitivities(const CoilVolumes &coils, const CoilVolumes &sensitivities,
                                       int slices);

} // namespace recon
