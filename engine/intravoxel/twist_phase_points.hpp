#pragma once
// Points inside a voxel that sample the phase a twist winds across it, instead of every axis the
// twist crosses. A period's gradient moment winds the magnetisation by the phase 2 pi T . r
// across the voxel (T in turns per voxel along each axis, r the offset in voxels), and the
// coherences that later pulses refocus carry multiples m T. A product grid needs s samples per
// turn along each axis, s |T_a| per axis, multiplied over the axes; but the coherences depend on
// r only through the phase T . r. Placing p points at phases (b + 1/2) / p of a turn makes the
// voxel's sum of every order m = 1 .. p - 1 vanish exactly (their true voxel average, a product
// of sincs of m T_a, is small once |T| >= 1), with p points in all instead of a product over the
// axes. Each phase is reached by solving for the axis of the largest twist; the other twisted
// axes keep a few samples of their own, so the voxel still has its extent for the encoding along
// them (and its slice profile along the solved axis, whose solutions are spread over the voxel).

#include "phantom/phantom.hpp"

#include <array>
#include <cstdint>

namespace vortiq {

// The smallest twist (turns per voxel along the axis of the largest twist) a phase point set
// applies to: below one turn not every phase can be reached from every point.
inline constexpr double phase_points_min_turns = 1.0;

// The points for twist `turns` (signed, along x, y, z): `phases` phases per turn times
// `extent_samples` samples along each other axis the twist crosses (|T_a| at least
// `negligible`), the untwisted axes at the voxel's centre. Empty when the largest twist is below
// phase_points_min_turns. Deterministic: the same twist gives the same points in the same order.
SubvoxelPoints twist_phase_points(const std::array<double, 3> &turns, std::int32_t phases,
                                  std::int32_t extent_samples, double negligible);

} // namespace vortiq
