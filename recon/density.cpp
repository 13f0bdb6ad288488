#include "density.hpp"

#include "accumulation.hpp"
#include "footprint.hpp"
#include "validation.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <omp.h>
#include <vector>

namespace recon {

namespace {

using detail::AxisWindow;
using detail::SampleBlock;

// Adam's constants in single precision; the moment factors are one minus the decays as
// computed in floats.
constexpr float beta1 = 0.9f;
constexpr float beta2 = 0.999f;
constexpr float one_minus_beta1 = 1.0f - beta1;
constexpr float one_minus_beta2 = 1.0f - beta2;
constexpr float epsilon = 1e-8f;
static_assert(one_minus_beta1 == 0.100000024f && one_minus_beta2 == 0.0009999871f);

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
#pragma omp parallel for schedule(dynamic, 4096) num_threads(detail::team_size(n, 1 << 14))
  for (std::int64_t s = 0; s < n; ++s) {
    auto &axis = f.of[s].axis;
    if (!detail::axis_window(table, tr.ky[s] + tr.centre(0), tr.shape[0], axis[0]) ||
        !detail::axis_window(table, tr.kx[s] + tr.centre(1), tr.shape[1], axis[1]))
      axis[0].start = -1;
  }
  return f;
}

template <int W>
Footprints<W, 3> footprints(const Trajectory3d &tr, std::int64_t n,
                            const KaiserBesselTable &table) {
  Footprints<W, 3> f{tr.shape, std::unique_ptr<Footprint<W, 3>[]>(new Footprint<W, 3>[n])};
#pragma omp parallel for schedule(dynamic, 4096) num_threads(detail::team_size(n, 1 << 14))
  for (std::int64_t s = 0; s < n; ++s) {
    auto &axis = f.of[s].axis;
    if (!detail::axis_window(table, tr.kz[s] + tr.centre(0), tr.shape[0], axis[0]) ||
        !detail::axis_window(table, tr.ky[s] + tr.centre(1), tr.shape[1], axis[1]) ||
        !detail::axis_window(table, tr.kx[s] + tr.centre(2), tr.shape[2], axis[2]))
      axis[0].start = -1;
  }
  return f;
}

// Footprints of W cells per axis (see footprint.hpp).
template <int W> struct Fast2d {
  using Geometry = Footprints<W, 2>;
  static Geometry prepare(const Trajectory2d &tr, std::int64_t n, const KaiserBesselTable &table) {
    return footprints<W>(tr, n, table);
  }

  static void scatter(detail::BlockGrid &out, const Geometry &geo, const float *w,
                      SampleBlock block) {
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

template <int W> struct Fast3d {
  using Geometry = Footprints<W, 3>;
  static Geometry prepare(const Trajectory3d &tr, std::int64_t n, const KaiserBesselTable &table) {
    return footprints<W>(tr, n, table);
  }

  static void scatter(detail::BlockGrid &out, const Geometry &geo, const float *w,
                      SampleBlock block) {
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
// does not apply (an axis shorter than W or longer than 2^22 cells).
template <class Trajectory> struct ReferenceGeometry {
  Trajectory tr;
  const KaiserBesselTable &table;
};

struct Reference2d {
  using Geometry = ReferenceGeometry<Trajectory2d>;
  static Geometry prepare(const Trajectory2d &tr, std::int64_t, const KaiserBesselTable &table) {
    return {tr, table};
  }

  static void scatter(detail::BlockGrid &out, const Geometry &geo, const float *w,
                      SampleBlock block) {
    const auto &[tr, table] = geo;
    float *grid = out.data();
    const float width = static_cast<float>(table.kernel_width);
    const std::int64_t n1 = tr.shape[1];
    for (std::int64_t s = block.begin; s < block.end; ++s) {
      const float y = tr.ky[s] + tr.centre(0), x = tr.kx[s] + tr.centre(1);
      const auto rows = detail::reference_range(y, width, tr.shape[0]);
      const auto cols = detail::reference_range(x, width, tr.shape[1]);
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
    const auto rows = detail::reference_range(y, width, tr.shape[0]);
    const auto cols = detail::reference_range(x, width, tr.shape[1]);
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

struct Reference3d {
  using Geometry = ReferenceGeometry<Trajectory3d>;
  static Geometry prepare(const Trajectory3d &tr, std::int64_t, const KaiserBesselTable &table) {
    return {tr, table};
  }

  static void scatter(detail::BlockGrid &out, const Geometry &geo, const float *w,
                      SampleBlock block) {
    const auto &[tr, table] = geo;
    float *grid = out.data();
    const float width = static_cast<float>(table.kernel_width);
    const std::int64_t n1 = tr.shape[1], n2 = tr.shape[2];
    for (std::int64_t s = block.begin; s < block.end; ++s) {
      const float z = tr.kz[s] + tr.centre(0), y = tr.ky[s] + tr.centre(1),
                  x = tr.kx[s] + tr.centre(2);
      const auto r0 = detail::reference_range(z, width, tr.shape[0]);
      const auto r1 = detail::reference_range(y, width, tr.shape[1]);
      const auto r2 = detail::reference_range(x, width, tr.shape[2]);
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
    const auto r0 = detail::reference_range(z, width, tr.shape[0]);
    const auto r1 = detail::reference_range(y, width, tr.shape[1]);
    const auto r2 = detail::reference_range(x, width, tr.shape[2]);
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

// Sum of (G - 1)^2 and count of the cells with G != 0 (NaN included), kept per tile and
// combined in tile order, so that the printed error does not depend on scheduling.
struct ErrorSum {
  float sum = 0.0f;
  int count = 0;
};

ErrorSum tile_errors(const float *grid, const detail::TileLayout &layout, int tile) {
  ErrorSum e;
  layout.for_each_run(tile, [&](std::size_t first, std::size_t n) {
    for (std::size_t c = first; c < first + n; ++c)
      if (grid[c] != 0.0f) {
        const float d = grid[c] - 1.0f;
        e.sum += d * d;
        ++e.count;
      }
  });
  return e;
}

// Their mean, 0/0 = NaN when no cell was reached.
float average(const std::vector<ErrorSum> &partial) {
  ErrorSum total;
  for (const auto &e : partial) {
    total.sum += e.sum;
    total.count += e.count;
  }
  return total.sum / static_cast<float>(total.count);
}

void write_record(std::ostream &out, int t, float error) {
  // The hardware's 0/0 is a negative NaN; print every NaN the same way.
  if (std::isnan(error))
    error = std::numeric_limits<float>::quiet_NaN();
  out << "\riteration: " << t << ", average-error: " << error << std::flush;
}

// One Adam step for every sample, in parallel: each sample reads the reduced grid and writes
// only its own w, m and v, so the result does not depend on the partition.
template <class Kernel>
void adam_step(float *w, float *m, float *v, const float *grid,
               const typename Kernel::Geometry &geo, std::int64_t n, std::int64_t footprint, int t,
               float alpha) {
  const float bias1 = 1.0f - std::pow(beta1, static_cast<float>(t));
  const float bias2 = 1.0f - std::pow(beta2, static_cast<float>(t));
  const int team = detail::team_size(n * footprint, 1 << 14);
#pragma omp parallel for schedule(dynamic, 4096) num_threads(team)
  for (std::int64_t s = 0; s < n; ++s) {
    const float g = Kernel::gradient(grid, geo, s);
    m[s] = m[s] * beta1 + g * one_minus_beta1;
    v[s] = g * one_minus_beta2 * g + v[s] * beta2;
    const float m_hat = m[s] / bias1;
    const float v_hat = v[s] / bias2;
    w[s] = w[s] - (m_hat * alpha) / (std::sqrt(v_hat) + epsilon);
  }
}

template <class Kernel, class Trajectory>
void optimise(float *w, const Trajectory &tr, std::int64_t n, int iteration, float alpha,
              const KaiserBesselTable &table, const DensityProgress &progress) {
  std::int64_t cells = 1, footprint = 1;
  for (int extent : tr.shape) {
    cells *= extent;
    footprint *= table.kernel_width;
  }
  std::fill_n(w, n, 1.0f);
  detail::FloatBuffer m(n), v(n), sum(cells);
  std::fill_n(m.data(), n, 0.0f);
  std::fill_n(v.data(), n, 0.0f);
  const auto geometry = Kernel::prepare(tr, n, table);
  const int blocks = detail::accumulation_blocks(n, footprint, cells);
  std::array<int, 3> volume{1, 1, 1};
  std::copy(tr.shape.begin(), tr.shape.end(), volume.end() - tr.shape.size());
  const detail::TileLayout layout(volume, 1);
  detail::PrivateGrids grids(sum.data(), blocks, layout);
  std::vector<ErrorSum> errors(layout.count());
  std::ostream &out = *progress.out;
  for (int t = 1;; ++t) {
    grids.restart();
    // Block b always goes to grid b, whichever thread takes it: taking blocks dynamically keeps
    // the result fixed while a thread the system starts late holds up nobody.
#pragma omp parallel for schedule(dynamic, 1) num_threads(blocks)
    for (int b = 0; b < blocks; ++b) {
      auto grid = grids.block(b);
      Kernel::scatter(grid, geometry, w, detail::sample_block(n, blocks, b));
    }
    grids.reduce([&](int tile, bool reached) {
      errors[tile] = reached ? tile_errors(sum.data(), layout, tile) : ErrorSum{};
    });
    write_record(out, t, average(errors));
    if (t == iteration)
      break;
    if (progress.between_iterations) {
      try {
        progress.between_iterations();
      } catch (...) {
        out << '\n' << std::flush;
        throw;
      }
    }
    adam_step<Kernel>(w, m.data(), v.data(), sum.data(), geometry, n, footprint, t, alpha);
  }
  out << '\n' << std::flush;
}

template <template <int> class Fast, class Reference, class Trajectory>
void optimise_with_kernel(float *w, const Trajectory &tr, std::uint64_t n, int iteration,
                          float alpha, const KaiserBesselTable &table,
                          const DensityProgress &progress) {
  check_iteration(iteration);
  check_table(table);
  check_grid_shape(tr.shape, "shape");
  const auto count = static_cast<std::int64_t>(n);
  bool fast = table.table_size <= detail::max_fast_table;
  for (int extent : tr.shape)
    fast = fast && detail::fast_axis(extent, table.kernel_width);
  if (!fast)
    return optimise<Reference>(w, tr, count, iteration, alpha, table, progress);
  switch (table.kernel_width) {
  case 2:
    return optimise<Fast<2>>(w, tr, count, iteration, alpha, table, progress);
  case 3:
    return optimise<Fast<3>>(w, tr, count, iteration, alpha, table, progress);
  case 4:
    return optimise<Fast<4>>(w, tr, count, iteration, alpha, table, progress);
  default:
    return optimise<Fast<5>>(w, tr, count, iteration, alpha, table, progress);
  }
}

} // namespace

void estimate_density_row_2d(float *w, const float *kx, const float *ky, std::uint64_t n,
                             std::array<int, 2> shape, int iteration, float alpha,
                             const KaiserBesselTable &table, const DensityProgress &progress) {
  optimise_with_kernel<Fast2d, Reference2d>(w, Trajectory2d{kx, ky, shape}, n, iteration, alpha,
                                            table, progress);
}

void estimate_density_row_2d(float *w, const float *kx, const float *ky, std::uint64_t n,
                             std::array<int, 2> shape, int iteration, float alpha, int kernel_width,
                             int table_size, const DensityProgress &progress) {
  check_iteration(iteration);
  check_grid_shape(shape, "shape");
  estimate_density_row_2d(w, kx, ky, n, shape, iteration, alpha,
                          build_kaiser_bessel_table(kernel_width, table_size), progress);
}

void estimate_density_row_3d(float *w, const float *kx, const float *ky, const float *kz,
                             std::uint64_t n, std::array<int, 3> shape, int iteration, float alpha,
                             const KaiserBesselTable &table, const DensityProgress &progress) {
  optimise_with_kernel<Fast3d, Reference3d>(w, Trajectory3d{kx, ky, kz, shape}, n, iteration, alpha,
                                            table, progress);
}

void estimate_density_row_3d(float *w, const float *kx, const float *ky, const float *kz,
                             std::uint64_t n, std::array<int, 3> shape, int iteration, float alpha,
                             int kernel_width, int table_size, const DensityProgress &progress) {
  check_iteration(iteration);
  check_grid_shape(shape, "shape");
  estimate_density_row_3d(w, kx, ky, kz, n, shape, iteration, alpha,
                          build_kaiser_bessel_table(kernel_width, table_size), progress);
}

} // namespace recon
