#pragma once
// The fine grid of the isochromat set builder: the phantom's voxels split into sub-voxels, and
// for every fine point where its map values come from (the trilinear blend of the neighbouring
// voxels) and where it lies (its place for the gradient maps). Internal to the builder.

#include "common/aligned_allocator.hpp"
#include "common/phase_wrap.hpp"
#include "common/physical_constants.hpp"
#include "phantom/phantom.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vortiq {

// The coarse voxel grid, its subdivision and the isochromats per fine point, as the builder
// validates them: every size at least 1 and the number of isochromats within the signed 32-bit
// range.
struct FineGrid {
  std::int32_t nx, ny, nz, sx, sy, sz;
  std::size_t voxels;
  std::size_t fine_points;
  std::int32_t copies; // isochromats per fine point
  // The points of every voxel in place of the sx x sy x sz product grid (null: the grid).
  const SubvoxelPoints *points = nullptr;
  bool subdivided() const { return points != nullptr || sx != 1 || sy != 1 || sz != 1; }
  std::size_t points_per_voxel() const {
    return points ? points->size() : static_cast<std::size_t>(sx) * sy * sz;
  }
};

// Where a fine point lies along one axis. Sub-voxel o of s sits at the offset
// d = (o + 1/2) / s - 1/2 voxels from its voxel's centre, and takes the blend of its own voxel
// and the neighbour on its side, that neighbour by |d|. Past either end of the grid the
// neighbour is the voxel itself: a map value stays the voxel's own, while a position (a gradient
// map) goes on by d times the map's own spacing, so that every voxel's sub-voxels spread evenly
// over its own extent.
struct AxisPlace {
  float beyond = 0;    // d where the neighbour would lie past the grid, else 0
  bool single = false; // the axis has one voxel: its spacing is one voxel, 1
};

// Where a fine point takes its value from: the eight neighbouring voxels and their trilinear
// weights, in the order of the blend formula, and the point's own voxel.
struct FinePoint {
  std::size_t voxel[8];
  float weight[8];
  std::size_t own;
  AxisPlace along[3];

  // The blend, in single precision: each term ((w v) u) f, the terms summed left to right.
  template <class Get> float value(Get get) const {
    float sum = weight[0] * get(voxel[0]);
    for (int t = 1; t < 8; ++t)
      sum = sum + weight[t] * get(voxel[t]);
    return sum;
  }
  // The same blend of a phase in radians, along the shorter arc from the own voxel's phase.
  template <class Get> float phase(Get get) const {
    const float reference = get(own);
    return value([&](std::size_t i) { return within_half_turn(get(i), reference); });
  }
  // A position along `axis` (a gradient map, in fractions of the field of view): the blend,
  // carried on past the ends of the grid by the map's spacing there (the own voxel's step
  // from its inner neighbour).
  template <class Get> float position(Get get, int axis, std::size_t stride) const {
    const float blend = value(get);
    const AxisPlace &p = along[axis];
    if (p.beyond == 0.0f)
      return blend;
    const float step = p.single          ? 1.0f
                       : p.beyond > 0.0f ? get(own) - get(own - stride)
                                         : get(own + stride) - get(own);
    return blend + p.beyond * step;
  }
};

// A point without sub-voxels: its voxel's own values.
struct VoxelPoint {
  std::size_t voxel;
  template <class Get> float value(Get get) const { return get(voxel); }
  template <class Get> float phase(Get get) const { return get(voxel); }
  template <class Get> float position(Get get, int, std::size_t) const { return get(voxel); }
};

// Per axis: the two voxels a fine coordinate blends, the weight of the lower one, its own voxel
// and its place for the gradient maps.
struct AxisSample {
  std::size_t lower, upper;
  float weight;
  std::size_t own;
  AxisPlace place;
};

// The point at offset d (voxels, within [-1/2, 1/2)) from the centre of voxel c of an axis of n
// voxels.
inline AxisSample axis_sample_at(std::int32_t n, std::int32_t c, float d) {
  const std::int32_t neighbour = d < 0.0f ? c - 1 : d > 0.0f ? c + 1 : c;
  const bool past = neighbour < 0 || neighbour >= n;
  const auto other = static_cast<std::size_t>(past ? c : neighbour);
  const auto own = static_cast<std::size_t>(c);
  const AxisPlace place{past ? d : 0.0f, n == 1};
  return d < 0.0f ? AxisSample{other, own, -d, own, place}
                  : AxisSample{own, other, 1 - d, own, place};
}

// Sub-voxel o of s in voxel c.
inline AxisSample axis_sample(std::int32_t n, std::int32_t s, std::int32_t c, std::int32_t o) {
  return axis_sample_at(n, c, (static_cast<float>(o) + 0.5f) / static_cast<float>(s) - 0.5f);
}

inline AlignedVector<AxisSample> axis_samples(std::int32_t n, std::int32_t s) {
  AlignedVector<AxisSample> samples(static_cast<std::size_t>(n) * s);
  for (std::int32_t c = 0; c < n; ++c)
    for (std::int32_t o = 0; o < s; ++o)
      samples[static_cast<std::size_t>(c) * s + o] = axis_sample(n, s, c, o);
  return samples;
}

// The fine point of the three axis samples, in a grid of rows of `row` and planes of `plane`
// voxels.
inline void place_point(FinePoint &p, const AxisSample &x, const AxisSample &y, const AxisSample &z,
                        std::size_t row, std::size_t plane) {
  const float u = x.weight, v = y.weight, w = z.weight;
  const std::size_t zl = z.lower * plane, zu = z.upper * plane;
  const std::size_t yl = y.lower * row, yu = y.upper * row;
  const std::size_t corners[8][3] = {{x.lower, yl, zl}, {x.upper, yl, zl}, {x.lower, yu, zl},
                                     {x.upper, yu, zl}, {x.lower, yl, zu}, {x.upper, yl, zu},
                                     {x.lower, yu, zu}, {x.upper, yu, zu}};
  const float weights[8] = {
      w * v * u,       w * v * (1 - u),       w * (1 - v) * u,       w * (1 - v) * (1 - u),
      (1 - w) * v * u, (1 - w) * v * (1 - u), (1 - w) * (1 - v) * u, (1 - w) * (1 - v) * (1 - u)};
  for (int t = 0; t < 8; ++t) {
    p.voxel[t] = corners[t][0] + corners[t][1] + corners[t][2];
    p.weight[t] = weights[t];
  }
  p.own = x.own + y.own * row + z.own * plane;
  p.along[0] = x.place;
  p.along[1] = y.place;
  p.along[2] = z.place;
}

// The point set's points of every voxel, voxel after voxel (x fastest), each voxel's points in
// the set's order.
template <class Visit> void for_each_set_point(const FineGrid &g, Visit visit) {
  const std::size_t row = static_cast<std::size_t>(g.nx), plane = row * g.ny;
  FinePoint p;
  for (std::int32_t z = 0; z < g.nz; ++z)
    for (std::int32_t y = 0; y < g.ny; ++y)
      for (std::int32_t x = 0; x < g.nx; ++x)
        for (const auto &d : *g.points) {
          place_point(p, axis_sample_at(g.nx, x, d[0]), axis_sample_at(g.ny, y, d[1]),
                      axis_sample_at(g.nz, z, d[2]), row, plane);
          visit(p);
        }
}

// Calls visit(point) for every fine point, in fine-index order (x fastest), where
// point.value(get) gives a map's value at that point from get(voxel index), point.phase(get) a
// phase map's and point.position(get, axis, stride) a gradient map's: the voxel's own value
// without sub-voxels, the trilinear blend at the sub-voxel's centre otherwise.
template <class Visit> void for_each_fine_point(const FineGrid &g, Visit visit) {
  if (!g.subdivided()) {
    for (std::size_t j = 0; j < g.voxels; ++j)
      visit(VoxelPoint{j});
    return;
  }
  if (g.points)
    return for_each_set_point(g, visit);
  const auto xs = axis_samples(g.nx, g.sx), ys = axis_samples(g.ny, g.sy),
             zs = axis_samples(g.nz, g.sz);
  const std::size_t row = static_cast<std::size_t>(g.nx), plane = row * g.ny;
  FinePoint p;
  for (const AxisSample &z : zs)
    for (const AxisSample &y : ys)
      for (const AxisSample &x : xs) {
        place_point(p, x, y, z, row, plane);
        visit(p);
      }
}

} // namespace vortiq
