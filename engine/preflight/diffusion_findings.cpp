// The phantom's diffusion in the preflight report: its map read and checked voxel by voxel as a
// run reads it (a map that would stop the run is a problem here, with the run's message), its
// range and the model the run will play.
#include "preflight/sections.hpp"

#include "diffusion/diffusion_maps.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vortiq::preflight {

void check_diffusion(const PreflightInput &input, Findings &findings) {
  const MapSource &maps = input.maps;
  const bool isotropic = maps.has_map(RealQuantity::diffusion);
  const bool tensor = maps.has_map(RealQuantity::diffusion_tensor);
  if (!isotropic && !tensor)
    return;
  if (isotropic && tensor) {
    findings.problem("diffusion", "the phantom has both a diffusion map and a diffusion-tensor "
                                  "map; give one of them");
    return;
  }
  const RealQuantity quantity = tensor ? RealQuantity::diffusion_tensor : RealQuantity::diffusion;
  const Int3 &d = input.phantom.dim;
  const VoxelGrid grid{d.x, d.y, d.z};
  double largest = 0;
  try {
    const std::size_t n = voxel_count(d);
    const RealMap map = maps.real_map(quantity, tensor ? n * tensor_components : n, {});
    if (tensor)
      check_diffusion_tensors(map.data(), n, grid, maps.origin(quantity));
    else
      check_diffusivities(map.data(), n, grid, maps.origin(quantity));
    // The largest diffusivity along an axis (a tensor's diagonal).
    for (std::size_t i = 0; i < (tensor ? 3 * n : n); ++i)
      largest = std::max(largest, static_cast<double>(map[i]));
  } catch (const std::exception &e) {
    findings.problem("diffusion", one_line(e.what()));
    return;
  }
  findings.fact("diffusion", std::string(tensor ? "a tensor per voxel" : "isotropic") + ", up to " +
                                 number_text(largest, 3) +
                                 " mm^2/s along an axis; free random steps (seed " +
                                 std::to_string(input.phantom.seed) +
                                 ") wherever a gradient is on, which the run time below does "
                                 "not count");
}

} // namespace vortiq::preflight
