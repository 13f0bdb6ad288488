#pragma once
// Diffusivity maps as the isochromat builder reads them: checked voxel by voxel (an error names
// the map and the voxel), and turned into the factor L of each isochromat's random step, with
// L L^T = 2 D: a step over dt microseconds is sqrt(dt) L z for z three standard normal numbers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vortiq {

// The six components of a tensor map in their file order.
inline constexpr int tensor_components = 6;
inline constexpr const char *tensor_component_names[tensor_components] = {"xx", "yy", "zz",
                                                                          "xy", "xz", "yz"};

// The grid a map's voxel index is shown on: "(x, y, z)".
struct VoxelGrid {
  std::int64_t nx = 1, ny = 1, nz = 1;
  std::string voxel_text(std::size_t index) const;
};

// Throws unless every value is a finite diffusivity >= 0 (mm^2/s): "<origin> has the diffusivity
// -0.001 mm^2/s at voxel (3, 4, 0); a diffusivity is a finite number >= 0."
void check_diffusivities(const float *values, std::size_t voxels, const VoxelGrid &grid,
                         const std::string &origin);

// The components xx, yy, zz, xy, xz, yz of one tensor.
using Tensor = std::array<double, tensor_components>;
// Throws unless every voxel's tensor (component c of voxel v at c * voxels + v) is finite and
// positive semi-definite, naming the voxel, its components and the negative eigenvalue's sign in
// the leading minors. A tensor with a zero eigenvalue (no diffusion along one direction, the zero
// tensor of background) is accepted.
void check_diffusion_tensors(const float *values, std::size_t voxels, const VoxelGrid &grid,
                             const std::string &origin);

// The lower triangle l00, l10, l11, l20, l21, l22 of L with L L^T = t for a positive
// semi-definite t (Cholesky; a zero pivot gives a zero column, as a semi-definite matrix's
// factor has).
using StepFactor = std::array<double, 6>;
StepFactor semidefinite_factor(const Tensor &t);

} // namespace vortiq
