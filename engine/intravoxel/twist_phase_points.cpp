#include "intravoxel/twist_phase_points.hpp"

#include <cmath>
#include <cstdlib>

namespace vortiq {

namespace {

// The midpoint of slot i of n over the voxel, in voxels from its centre.
double midpoint(std::int64_t i, std::int64_t n) { return (static_cast<double>(i) + 0.5) / n - 0.5; }

// Within [-1/2, 1/2) in single precision: a double just below 1/2 can round up to it.
float inside(double d) {
  const float f = static_cast<float>(d);
  return f < 0.5f ? f : std::nextafter(0.5f, 0.0f);
}

} // namespace

SubvoxelPoints twist_phase_points(const std::array<double, 3> &turns, std::int32_t phases,
                                  std::int32_t extent_samples, double negligible) {
  int solved = 0;
  for (int a = 1; a < 3; ++a)
    if (std::abs(turns[a]) > std::abs(turns[solved]))
      solved = a;
  const double t = turns[solved];
  if (!(std::abs(t) >= phase_points_min_turns) || phases < 1 || extent_samples < 1)
    return {};
  // The other axes: their samples, row after row (the first other axis fastest).
  int others[2], count[2];
  int k = 0;
  for (int a = 0; a < 3; ++a)
    if (a != solved) {
      others[k] = a;
      count[k++] = std::abs(turns[a]) >= negligible ? extent_samples : 1;
    }
  const std::int64_t columns = std::int64_t{count[0]} * count[1];
  SubvoxelPoints points;
  points.reserve(static_cast<std::size_t>(columns * phases));
  for (std::int64_t c = 0; c < columns; ++c) {
    std::array<double, 3> r{0.0, 0.0, 0.0};
    r[others[0]] = count[0] > 1 ? midpoint(c % count[0], count[0]) : 0.0;
    r[others[1]] = count[1] > 1 ? midpoint(c / count[0], count[1]) : 0.0;
    const double wound = turns[others[0]] * r[others[0]] + turns[others[1]] * r[others[1]];
    for (std::int32_t b = 0; b < phases; ++b) {
      // Phase (b + 1/2) / phases of a turn: r_s = (phase - wound + l) / t for an integer l; of
      // the solutions inside the voxel, the one nearest this point's slot along the solved axis
      // (each column's slots spread over the voxel, the columns' interleaved), so that the
      // points also cover the voxel's extent there.
      const double target = (b + (c + 0.5) / columns) / phases - 0.5;
      const double phase = (b + 0.5) / phases;
      const double l = std::round(target * t - phase + wound);
      double s = (phase - wound + l) / t;
      // |t| >= 1: a solution lies within every turn's width 1 / |t| of the voxel.
      const double step = 1.0 / std::abs(t);
      while (s >= 0.5)
        s -= step;
      while (s < -0.5)
        s += step;
      r[solved] = s;
      points.push_back({inside(r[0]), inside(r[1]), inside(r[2])});
    }
  }
  return points;
}

} // namespace vortiq
