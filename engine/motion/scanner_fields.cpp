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

bool ScannerFields::any() const {
  return transmit || std::any_of(receive.begin(), receive.end(), [](auto &r) { return r; });
}

FieldValue ScannerFields::at(const FieldMap &map, const Vector3 &mm) const {
  // Per axis the two voxels around the position and the weight of the upper one; held at the
  // faces.
  std::size_t lower[3], upper[3], nearest[3];
  double weight[3];
  for (int a = 0; a < 3; ++a) {
    const double c = mm[a] * per_voxel_[a] + centre_[a];
    const double floor = std::floor(c);
    const auto clamp = [&](double i) {
      return static_cast<std::size_t>(std::clamp(i, 0.0, static_cast<double>(n_[a] - 1)));
    };
    lower[a] = clamp(floor);
    upper[a] = clamp(floor + 1);
    nearest[a] = clamp(std::round(c));
    weight[a] = std::isfinite(c) ? c - floor : 0.0;
  }
  const std::size_t row = static_cast<std::size_t>(n_[0]), plane = row * n_[1];
  const auto index = [&](const std::size_t(&i)[3]) { return i[0] + row * i[1] + plane * i[2]; };
  const float reference = map[index(nearest)].phase;
  double gain = 0, phase = 0;
  for (int corner = 0; corner < 8; ++corner) {
    std::size_t at[3];
    double w = 1;
    for (int a = 0; a < 3; ++a) {
      const bool up = (corner >> a) & 1;
      at[a] = up ? upper[a] : lower[a];
      w *= up ? weight[a] : 1.0 - weight[a];
    }
    const FieldValue &v = map[index(at)];
    gain += w * v.gain;
    phase += w * within_half_turn(v.phase, reference);
  }
  return {static_cast<float>(gain), static_cast<float>(phase)};
}

bool uniform(const FieldMap &map) {
  return std::all_of(map.begin(), map.end(), [&](const FieldValue &v) {
    return v.gain == map.front().gain && v.phase == map.front().phase;
  });
}

} // namespace vortiq
