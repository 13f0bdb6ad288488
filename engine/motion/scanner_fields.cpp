#include "motion/scanner_fields.hpp"

#include "common/phase_wrap.hpp"

#include <algorithm>
#include <cmath>

namespace vortiq {

ScannerFields::ScannerFields(const std::int32_t (&voxels)[3], const double (&fov_mm)[3]) {
  for (int a = 0; a < 3; ++a) {
    n_[a] = voxels[a];
    per_voxel_[a] = voxels[a] / fov_mm[a];
    centre_[a] = voxels[a] / 2;
  }
}

double ScannerFields::resample_distance() const {
  double smallest = 1.0 / per_voxel_[0];
  for (int a = 1; a < 3; ++a)
    smallest = std::min(smallest, 1.0 / per_voxel_[a]);
  return smallest / 20.0;
}

double ScannerFields::reach() const {
  double sum = 0;
  for (int a = 0; a < 3; ++a)
    sum += 0.25 * (n_[a] / per_voxel_[a]) * (n_[a] / per_voxel_[a]);
  return std::sqrt(sum);
}

bool ScannerFields::any() const {
  return transmit || std::any_of(receive.begin(), receive.end(), [](auto &r) { return r; });
}

ScannerFields::Corners ScannerFields::locate(const Vector3 &mm) const {
  // Per axis the two voxels around the position (their offsets in the map) and the weights of
  // the lower and the upper one; held at the faces.
  std::size_t offset[3][2], nearest = 0;
  double weight[3][2];
  const std::size_t strides[3] = {1, static_cast<std::size_t>(n_[0]),
                                  static_cast<std::size_t>(n_[0]) * n_[1]};
  for (int a = 0; a < 3; ++a) {
    const double c = mm[a] * per_voxel_[a] + centre_[a];
    const double last = n_[a] - 1;
    const double floor = std::floor(c);
    const double upper = std::isfinite(c) ? c - floor : 0.0;
    offset[a][0] = static_cast<std::size_t>(std::clamp(floor, 0.0, last)) * strides[a];
    offset[a][1] = static_cast<std::size_t>(std::clamp(floor + 1, 0.0, last)) * strides[a];
    weight[a][0] = 1.0 - upper;
    weight[a][1] = upper;
    nearest += offset[a][upper < 0.5 ? 0 : 1];
  }
  Corners out;
  for (int corner = 0; corner < 8; ++corner) {
    const int x = corner & 1, y = (corner >> 1) & 1, z = corner >> 2;
    out.index[corner] = offset[0][x] + offset[1][y] + offset[2][z];
    out.weight[corner] = static_cast<float>(weight[0][x] * weight[1][y] * weight[2][z]);
  }
  out.nearest = nearest;
  return out;
}

FieldValue ScannerFields::at(const FieldMap &map, const Corners &corners) {
  const float reference = map[corners.nearest].phase;
  float gain = 0, phase = 0;
  for (int corner = 0; corner < 8; ++corner) {
    const FieldValue &v = map[corners.index[corner]];
    // Most neighbours lie within half a turn: the blend's own rule only for the others.
    const float p =
        std::abs(v.phase - reference) < 3.14159f ? v.phase : within_half_turn(v.phase, reference);
    gain += corners.weight[corner] * v.gain;
    phase += corners.weight[corner] * p;
  }
  return {gain, phase};
}

bool uniform(const FieldMap &map) {
  return std::all_of(map.begin(), map.end(), [&](const FieldValue &v) {
    return v.gain == map.front().gain && v.phase == map.front().phase;
  });
}

} // namespace vortiq
