#pragma once
// The per-sample work of density estimation: scattering weights into a grid and the gradient
// of one sample's weight, in a fast form over precomputed W-cell windows and in the reference
// order over every cell within W. Internal to density.cpp.
//
// Density2d<Order> and Density3d<Order>, Order being FastWidth<W> or ReferenceOrder (see
// dispatch_kernel_width), provide Geometry (what they precompute for a row), prepare(trajectory,
// n, table), scatter(grid, geometry, w, block) and gradient(grid, geometry, s).

#include "accumulation.hpp"
#include "footprint.hpp"
#include "kaiser_bessel.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace recon::detail {

struct Trajectory2d {
  const float *kx;
  const float *ky;
  std::array<int, 2> shape;
  float centre(int axis) const { return static_cast<float>(shape[axis] / 2); }
};

struct Trajectory3d {
  const float *kx;
  const float *ky;
  const float *kz;
  std::array<int, 3> shape;
  float centre(int axis) const { return static_cast<float>(shape[axis] / 2); }
};

// The support windows of every sample of a row, one per axis (axis 0 first), computed once:
// they do not change between iterations. A sample that reaches no cell has start -1 on axis 0.
template <int W, std::size_t D> struct Footprint {
  AxisWindow<W> axis[D];
  bool reached() const { return axis[0].start >= 0; }
};

template <int W, std::size_t D> struct Footprints {
  std::array<int, D> shape;
  std::unique_ptr<Footprint<W, D>[]> of; // of[s]: sample s
};

template <int W>
Footprints<W, 2> footprints(const Trajectory2d &tr, std::int64_t n,
                            const KaiserBesselTable &table) {
  Footprints<W, 2> f{tr.shape, std::unique_ptr<Footprint<W, 2>[]>(new Footprint<W, 2>[n])};
#pragma omp parallel for schedule(dynamic, 4096) num_threads(team_size(n, 1 << 14))
  for (std::int64_t s = 0; s < n; ++s) {
    auto &axis = f.of[s].axis;
    if (!axis_window(table, tr.ky[s] + tr.centre(0), tr.shape[0], axis[0]) ||
        !axis_window(table, tr.kx[s] + tr.centre(1), tr.shape[1], axis[1]))
      axis[0].start = -1;
  }
  return f;
}

template <int W>
Footprints<W, 3> footprints(const Trajectory3d &tr, std::int64_t n,
                            const KaiserBesselTable &table) {
  Footprints<W, 3> f{tr.shape, std::unique_ptr<Footprint<W, 3>[]>(new Footprint<W, 3>[n])};
#pragma omp parallel for schedule(dynamic, 4096) num_threads(team_size(n, 1 << 14))
  for (std::int64_t s = 0; s < n; ++s) {
    auto &axis = f.of[s].axis;
    if (!axis_window(table, tr.kz[s] + tr.centre(0), tr.shape[0], axis[0]) ||
        !axis_window(table, tr.ky[s] + tr.centre(1), tr.shape[1], axis[1]) ||
        !axis_window(table, tr.kx[s] + tr.centre(2), tr.shape[2], axis[2]))
      axis[0].start = -1;
  }
  return f;
}

template <class Order> struct Density2d;
template <class Order> struct Density3d;

// Footprints of W cells per axis (see footprint.hpp).
template <int W> struct Density2d<FastWidth<W>> {
  using Geometry = Footprints<W, 2>;
  static Geometry prepare(const Trajectory2d &tr, std::int64_t n, const KaiserBesselTable &table) {
    return footprints<W>(tr, n, table);
  }

  static void scatter(BlockGrid &out, const Geometry &geo, const float *w, SampleBlock block) {
    float *grid = out.data();
    const std::int64_t n1 = geo.shape[1];
    for (std::int64_t s = block.begin; s < block.end; ++s) {
      const auto &f = geo.of[s];
      if (!f.reached())
        continue;
      const auto &wy = f.axis[0], &wx = f.axis[1];
      out.cover({0, wy.start, wx.start}, {0, wy.start + W - 1, wx.start + W - 1});
      float xw[W];
      for (int k = 0; k < W; ++k)
        xw[k] = wx.weight[k] * w[s];
      for (int a = 0; a < W; ++a) {
        float *cell = grid + (wy.start + a) * n1 + wx.start;
        for (int k = 0; k < W; ++k)
          cell[k] += xw[k] * wy.weight[a];
      }
    }
  }

  static float gradient(const float *grid, const Geometry &geo, std::int64_t s) {
    const auto &f = geo.of[s];
    float g = 0.0f;
    if (!f.reached())
      return g;
    const auto &wy = f.axis[0], &wx = f.axis[1];
    const std::int64_t n1 = geo.shape[1];
    for (int a = 0; a < W; ++a) {
      const float *cell = grid + (wy.start + a) * n1 + wx.start;
      for (int k = 0; k < W; ++k)
        if (cell[k] != 0.0f)
          g += ((cell[k] - 1.0f) * wx.weight[k]) * wy.weight[a];
    }
    return g;
  }
};

template <int W> struct Density3d<FastWidth<W>> {
  using Geometry = Footprints<W, 3>;
  static Geometry prepare(const Trajectory3d &tr, std::int64_t n, const KaiserBesselTable &table) {
    return footprints<W>(tr, n, table);
  }

  static void scatter(BlockGrid &out, const Geometry &geo, const float *w, SampleBlock block) {
    float *grid = out.data();
    const std::int64_t n1 = geo.shape[1], n2 = geo.shape[2];
    for (std::int64_t s = block.begin; s < block.end; ++s) {
      const auto &f = geo.of[s];
      if (!f.reached())
        continue;
      const auto &wz = f.axis[0], &wy = f.axis[1], &wx = f.axis[2];
      out.cover({wz.start, wy.start, wx.start},
                {wz.start + W - 1, wy.start + W - 1, wx.start + W - 1});
      float xyw[W][W];
      for (int b = 0; b < W; ++b)
        for (int k = 0; k < W; ++k)
          xyw[b][k] = (wx.weight[k] * w[s]) * wy.weight[b];
      for (int a = 0; a < W; ++a)
        for (int b = 0; b < W; ++b) {
          float *cell = grid + ((wz.start + a) * n1 + (wy.start + b)) * n2 + wx.start;
          for (int k = 0; k < W; ++k)
            cell[k] += xyw[b][k] * wz.weight[a];
        }
    }
  }

  static float gradient(const float *grid, const Geometry &geo, std::int64_t s) {
    const auto &f = geo.of[s];
    float g = 0.0f;
    if (!f.reached())
      return g;
    const auto &wz = f.axis[0], &wy = f.axis[1], &wx = f.axis[2];
    const std::int64_t n1 = geo.shape[1], n2 = geo.shape[2];
    for (int a = 0; a < W; ++a)
      for (int b = 0; b < W; ++b) {
        const float *cell = grid + ((wz.start + a) * n1 + (wy.start + b)) * n2 + wx.start;
        for (int k = 0; k < W; ++k)
          if (cell[k] != 0.0f)
            g += (((cell[k] - 1.0f) * wx.weight[k]) * wy.weight[b]) * wz.weight[a];
      }
    return g;
  }
};

// The reference order over every cell within W on each axis, for grids where the fast window
// does not apply (an axis shorter than W or longer than 2^22 cells, or a table of more than
// 2^24 entries).
template <class Trajectory> struct ReferenceGeometry {
  Trajectory tr;
  const KaiserBesselTable &table;
};

template <> struct Density2d<ReferenceOrder> {
  using Geometry = ReferenceGeometry<Trajectory2d>;
  static Geometry prepare(const Trajectory2d &tr, std::int64_t, const KaiserBesselTable &table) {
    return {tr, table};
  }

  static void scatter(BlockGrid &out, const Geometry &geo, const float *w, SampleBlock block) {
    const auto &[tr, table] = geo;
    float *grid = out.data();
    const float width = static_cast<float>(table.kernel_width);
    const std::int64_t n1 = tr.shape[1];
    for (std::int64_t s = block.begin; s < block.end; ++s) {
      const float y = tr.ky[s] + tr.centre(0), x = tr.kx[s] + tr.centre(1);
      const auto rows = reference_range(y, width, tr.shape[0]);
      const auto cols = reference_range(x, width, tr.shape[1]);
      if (rows.first > rows.last || cols.first > cols.last)
        continue;
      out.cover({0, rows.first, cols.first}, {0, rows.last, cols.last});
      for (std::int64_t i = rows.first; i <= rows.last; ++i)
        for (std::int64_t j = cols.first; j <= cols.last; ++j)
          grid[i * n1 + j] += (kernel_weight(table, x - static_cast<float>(j)) * w[s]) *
                              kernel_weight(table, y - static_cast<float>(i));
    }
  }

  static float gradient(const float *grid, const Geometry &geo, std::int64_t s) {
    const auto &[tr, table] = geo;
    const float width = static_cast<float>(table.kernel_width);
    const std::int64_t n1 = tr.shape[1];
    const float y = tr.ky[s] + tr.centre(0), x = tr.kx[s] + tr.centre(1);
    const auto rows = reference_range(y, width, tr.shape[0]);
    const auto cols = reference_range(x, width, tr.shape[1]);
    float g = 0.0f;
    for (std::int64_t i = rows.first; i <= rows.last; ++i)
      for (std::int64_t j = cols.first; j <= cols.last; ++j) {
        const float cell = grid[i * n1 + j];
        if (cell != 0.0f)
          g += ((cell - 1.0f) * kernel_weight(table, x - static_cast<float>(j))) *
               kernel_weight(table, y - static_cast<float>(i));
      }
    return g;
  }
};

template <> struct Density3d<ReferenceOrder> {
  using Geometry = ReferenceGeometry<Trajectory3d>;
  static Geometry prepare(const Trajectory3d &tr, std::int64_t, const KaiserBesselTable &table) {
    return {tr, table};
  }

  static void scatter(BlockGrid &out, const Geometry &geo, const float *w, SampleBlock block) {
    const auto &[tr, table] = geo;
    float *grid = out.data();
    const float width = static_cast<float>(table.kernel_width);
    const std::int64_t n1 = tr.shape[1], n2 = tr.shape[2];
    for (std::int64_t s = block.begin; s < block.end; ++s) {
      const float z = tr.kz[s] + tr.centre(0), y = tr.ky[s] + tr.centre(1),
                  x = tr.kx[s] + tr.centre(2);
      const auto r0 = reference_range(z, width, tr.shape[0]);
      const auto r1 = reference_range(y, width, tr.shape[1]);
      const auto r2 = reference_range(x, width, tr.shape[2]);
      if (r0.first > r0.last || r1.first > r1.last || r2.first > r2.last)
        continue;
      out.cover({r0.first, r1.first, r2.first}, {r0.last, r1.last, r2.last});
      for (std::int64_t i = r0.first; i <= r0.last; ++i)
        for (std::int64_t j = r1.first; j <= r1.last; ++j)
          for (std::int64_t k = r2.first; k <= r2.last; ++k)
            grid[(i * n1 + j) * n2 + k] +=
                ((kernel_weight(table, x - static_cast<float>(k)) * w[s]) *
                 kernel_weight(table, y - static_cast<float>(j))) *
                kernel_weight(table, z - static_cast<float>(i));
    }
  }

  static float gradient(const float *grid, const Geometry &geo, std::int64_t s) {
    const auto &[tr, table] = geo;
    const float width = static_cast<float>(table.kernel_width);
    const std::int64_t n1 = tr.shape[1], n2 = tr.shape[2];
    const float z = tr.kz[s] + tr.centre(0), y = tr.ky[s] + tr.centre(1),
                x = tr.kx[s] + tr.centre(2);
    const auto r0 = reference_range(z, width, tr.shape[0]);
    const auto r1 = reference_range(y, width, tr.shape[1]);
    const auto r2 = reference_range(x, width, tr.shape[2]);
    float g = 0.0f;
    for (std::int64_t i = r0.first; i <= r0.last; ++i)
      for (std::int64_t j = r1.first; j <= r1.last; ++j)
        for (std::int64_t k = r2.first; k <= r2.last; ++k) {
          const float cell = grid[(i * n1 + j) * n2 + k];
          if (cell != 0.0f)
            g += (((cell - 1.0f) * kernel_weight(table, x - static_cast<float>(k))) *
                  kernel_weight(table, y - static_cast<float>(j))) *
                 kernel_weight(table, z - static_cast<float>(i));
        }
    return g;
  }
};

} // namespace recon::detail
