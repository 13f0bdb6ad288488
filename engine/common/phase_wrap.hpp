#pragma once
// Phases in radians blended along the shorter arc, for every map interpolation of a phase (the
// sub-voxels of the isochromat builder, the fields of the scanner sampled at a moving body).

#include "common/physical_constants.hpp"

#include <cmath>

namespace vortiq {

// A neighbour's phase moved by whole turns to within half a turn of the voxel's own phase, so
// that a blend follows the shorter arc: 3.1 and -3.1 meet at pi instead of cancelling through
// 0 (a coil map's wrap would otherwise leave a dark line of sub-voxels). A neighbour within
// half a turn, or a NaN or infinite difference, keeps its value exactly, so a map without
// such jumps blends bit for bit like every real map.
inline float within_half_turn(float neighbour, float own) {
  const double difference = static_cast<double>(neighbour) - static_cast<double>(own);
  if (!std::isfinite(difference) || std::abs(difference) <= pi)
    return neighbour;
  const double turns = std::round(difference / (2.0 * pi)); // nonzero: |difference| > pi
  return static_cast<float>(static_cast<double>(neighbour) - turns * 2.0 * pi);
}

} // namespace vortiq
