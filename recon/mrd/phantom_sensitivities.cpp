#include "recon/mrd/phantom_sensitivities.hpp"

#include "signal_out/mrd_sign.hpp"

namespace recon {

SensitivityMaps phantom_sensitivities(const vortiq::Phantom &geometry,
                                      const vortiq::MapSource &maps) {
  SensitivityMaps s;
  s.size = {geometry.dim.x, geometry.dim.y, geometry.dim.z};
  s.fov_mm = {geometry.actual_dim.x, geometry.actual_dim.y, geometry.actual_dim.z};
  s.coils = static_cast<int>(maps.receive_channels());
  const std::size_t voxels = static_cast<std::size_t>(s.size[0]) * s.size[1] * s.size[2];
  s.values.reserve(voxels * static_cast<std::size_t>(s.coils));
  for (int c = 0; c < s.coils; ++c) {
    const vortiq::ComplexMap map =
        maps.receive_map(static_cast<std::size_t>(c), voxels, vortiq::MapPair{1.0f, 0.0f});
    for (const vortiq::MapPair &pair : map)
      s.values.push_back(vortiq::mrd_sensitivity(pair.first, pair.second));
  }
  return s;
}

} // namespace recon
