#include "diffusion/diffusion_maps.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace vortiq {

std::string VoxelGrid::voxel_text(std::size_t index) const {
  const auto i = static_cast<std::int64_t>(index);
  return "(" + std::to_string(i % nx) + ", " + std::to_string(i / nx % ny) + ", " +
         std::to_string(i / (nx * ny)) + ")";
}

void check_diffusivities(const float *values, std::size_t voxels, const VoxelGrid &grid,
                         const std::string &origin) {
  for (std::size_t v = 0; v < voxels; ++v)
    if (!(values[v] >= 0.0f && std::isfinite(values[v]))) {
      std::ostringstream text;
      text << origin << " has the diffusivity " << values[v] << " mm^2/s at voxel "
           << grid.voxel_text(v) << "; a diffusivity is a finite number >= 0.";
      throw std::runtime_error(text.str());
    }
}

namespace {
// Whether the symmetric matrix is positive semi-definite: every principal minor >= 0, up to the
// rounding of float components (a relative 1e-6 of the trace's powers).
bool semidefinite(const Tensor &t) {
  const double xx = t[0], yy = t[1], zz = t[2], xy = t[3], xz = t[4], yz = t[5];
  const double scale = std::abs(xx) + std::abs(yy) + std::abs(zz);
  const double e1 = 1e-6 * scale, e2 = e1 * scale, e3 = e2 * scale;
  const double det = xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * xz) + xz * (xy * yz - yy * xz);
  return xx >= -e1 && yy >= -e1 && zz >= -e1 && xx * yy - xy * xy >= -e2 &&
         xx * zz - xz * xz >= -e2 && yy * zz - yz * yz >= -e2 && det >= -e3;
}
} // namespace

void check_diffusion_tensors(const float *values, std::size_t voxels, const VoxelGrid &grid,
                             const std::string &origin) {
  for (std::size_t v = 0; v < voxels; ++v) {
    Tensor t{};
    bool finite = true;
    for (int c = 0; c < tensor_components; ++c) {
      t[static_cast<std::size_t>(c)] = values[static_cast<std::size_t>(c) * voxels + v];
      finite = finite && std::isfinite(t[static_cast<std::size_t>(c)]);
    }
    if (finite && semidefinite(t))
      continue;
    std::ostringstream text;
    text << origin << " has the tensor";
    for (int c = 0; c < tensor_components; ++c)
      text << (c ? ", " : " ") << tensor_component_names[c] << " "
           << t[static_cast<std::size_t>(c)];
    text << " mm^2/s at voxel " << grid.voxel_text(v)
         << (finite ? ", which is not positive semi-definite (it has a negative eigenvalue)."
                    : ", which is not finite.");
    throw std::runtime_error(text.str());
  }
}

StepFactor semidefinite_factor(const Tensor &t) {
  const double xx = t[0], yy = t[1], zz = t[2], xy = t[3], xz = t[4], yz = t[5];
  const auto root = [](double v) { return std::sqrt(std::max(v, 0.0)); };
  const auto ratio = [](double a, double b) { return b > 0.0 ? a / b : 0.0; };
  const double l00 = root(xx);
  const double l10 = ratio(xy, l00), l20 = ratio(xz, l00);
  const double l11 = root(yy - l10 * l10);
  const double l21 = ratio(yz - l20 * l10, l11);
  const double l22 = root(zz - l20 * l20 - l21 * l21);
  return {l00, l10, l11, l20, l21, l22};
}

} // namespace vortiq
