#include "density.hpp"

#include "accumulation.hpp"
#include "density_kernels.hpp"
#include "validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <omp.h>
#include <vector>

namespace recon {

namespace {

using detail::Density2d;
using detail::Density3d;
using detail::Trajectory2d;
using detail::Trajectory3d;

// Adam's constants in single precision; the moment factors are one minus the decays as
// computed in floats.
constexpr float beta1 = 0.9f;
constexpr float beta2 = 0.999f;
constexpr float one_minus_beta1 = 1.0f - beta1;
constexpr float one_minus_beta2 = 1.0f - beta2;
constexpr float epsilon = 1e-8f;
static_assert(one_minus_beta1 == 0.100000024f && one_minus_beta2 == 0.0009999871f);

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

void write_record(const DensityProgress &progress, int t, float error) {
  // The hardware's 0/0 is a negative NaN; print every NaN the same way.
  if (std::isnan(error))
    error = std::numeric_limits<float>::quiet_NaN();
  std::ostream &out = *progress.out;
  out << (progress.in_place ? "\r" : "") << "iteration: " << t << ", average-error: " << error
      << (progress.in_place ? "" : "\n") << std::flush;
}

// After a row's records: the line they were redrawn on ends.
void end_records(const DensityProgress &progress) {
  if (progress.in_place)
    *progress.out << '\n' << std::flush;
}

// One Adam step for every sample, in parallel: each sample reads the reduced grid and writes
// only its own w, m and v, so the result does not depend on the partition.
template <class Kernel>
void adam_step(float *w, float *m, float *v, const float *grid,
               const typename Kernel::Geometry &geo, std::int64_t n, std::int64_t footprint, int t,
               float alpha) {
  const float bias1 = 1.0f - std::pow(beta1, static_cast<float>(t));
  const float bias2 = 1.0f - std::pow(beta2, static_cast<float>(t));
  constexpr std::int64_t chunk = 4096;
  const int parts = static_cast<int>((n + chunk - 1) / chunk);
  detail::for_each_part(parts, detail::team_size(n * footprint, 1 << 14), [&](int part) {
    const std::int64_t end = std::min(n, (part + 1) * chunk);
    for (std::int64_t s = part * chunk; s < end; ++s) {
      const float g = Kernel::gradient(grid, geo, s);
      m[s] = m[s] * beta1 + g * one_minus_beta1;
      v[s] = g * one_minus_beta2 * g + v[s] * beta2;
      const float m_hat = m[s] / bias1;
      const float v_hat = v[s] / bias2;
      w[s] = w[s] - (m_hat * alpha) / (std::sqrt(v_hat) + epsilon);
    }
  });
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
  const int blocks = detail::accumulation_blocks_on_grid(n, table.kernel_width, tr.shape);
  std::array<int, 3> volume{1, 1, 1};
  std::copy(tr.shape.begin(), tr.shape.end(), volume.end() - tr.shape.size());
  const detail::TileLayout layout(volume, 1);
  detail::PrivateGrids grids(sum.data(), blocks, layout);
  std::vector<ErrorSum> errors(layout.count());
  for (int t = 1;; ++t) {
    grids.restart();
    // Block b always goes to grid b, whichever thread runs it.
    detail::for_each_part(blocks, blocks, [&](int b) {
      auto grid = grids.block(b);
      Kernel::scatter(grid, geometry, w, detail::sample_block(n, blocks, b));
    });
    grids.reduce([&](int tile, bool reached) {
      errors[tile] = reached ? tile_errors(sum.data(), layout, tile) : ErrorSum{};
    });
    write_record(progress, t, average(errors));
    if (t == iteration)
      break;
    if (progress.between_iterations) {
      try {
        progress.between_iterations();
      } catch (...) {
        end_records(progress);
        throw;
      }
    }
    adam_step<Kernel>(w, m.data(), v.data(), sum.data(), geometry, n, footprint, t, alpha);
  }
  end_records(progress);
}

template <template <class> class Kernel, class Trajectory>
void optimise_row(float *w, const Trajectory &tr, std::uint64_t n, int iteration, float alpha,
                  const KaiserBesselTable &table, const DensityProgress &progress) {
  check_iteration(iteration);
  check_table(table);
  check_grid_shape(tr.shape, "shape");
  detail::dispatch_kernel_width(table, tr.shape, [&]<class Order>(Order) {
    optimise<Kernel<Order>>(w, tr, static_cast<std::int64_t>(n), iteration, alpha, table, progress);
  });
}

} // namespace

void check_density_rows_memory(RowLayout rows, std::span<const int> shape, int kernel_width,
                               double available) {
  std::int64_t cells = 1;
  for (int n : shape)
    cells *= n;
  const int blocks = detail::accumulation_blocks_on_grid(rows.samples, kernel_width, shape);
  // Every row's weights; for the row at work, two moments and a window (a start and W
  // weights) per axis for each sample, the summed grid and the private grids.
  static_assert(sizeof(detail::Footprint<4, 3>) == 3 * (1 + 4) * sizeof(float));
  const double per_sample = (2.0 + shape.size() * (1.0 + kernel_width)) * sizeof(float);
  const double samples = static_cast<double>(rows.samples);
  const double bytes = static_cast<double>(rows.rows) * samples * sizeof(float) +
                       samples * per_sample + static_cast<double>(blocks) * cells * sizeof(float);
  std::string what = "density estimation on shape " + format_ints(shape) + " for " +
                     std::to_string(rows.samples) + " samples per row";
  if (blocks > 1)
    what += ", with " + counted(blocks - 1, "private grid") + " (one per further OpenMP thread),";
  check_memory(bytes, what, available);
}

void estimate_density_row_2d(float *w, const float *kx, const float *ky, std::uint64_t n,
                             std::array<int, 2> shape, int iteration, float alpha,
                             const KaiserBesselTable &table, const DensityProgress &progress) {
  optimise_row<Density2d>(w, Trajectory2d{kx, ky, shape}, n, iteration, alpha, table, progress);
}

void estimate_density_row_2d(float *w, const float *kx, const float *ky, std::uint64_t n,
                             std::array<int, 2> shape, int iteration, float alpha, int kernel_width,
                             int table_size, const DensityProgress &progress) {
  estimate_density_rows_2d(w, kx, ky, {1, static_cast<std::int64_t>(n)}, shape, iteration, alpha,
                           kernel_width, table_size, progress);
}

void estimate_density_rows_2d(float *w, const float *kx, const float *ky, RowLayout rows,
                              std::array<int, 2> shape, int iteration, float alpha,
                              int kernel_width, int table_size, const DensityProgress &progress) {
  check_iteration(iteration);
  check_grid_shape(shape, "shape");
  check_kernel_width(kernel_width);
  check_density_rows_memory(rows, shape, kernel_width);
  const auto table = table_for_work(kernel_width, table_size, rows.rows * rows.samples, 2);
  for (std::int64_t r = 0; r < rows.rows; ++r) {
    const std::int64_t first = r * rows.samples;
    estimate_density_row_2d(w + first, kx + first, ky + first, rows.samples, shape, iteration,
                            alpha, table, progress);
  }
}

void estimate_density_row_3d(float *w, const float *kx, const float *ky, const float *kz,
                             std::uint64_t n, std::array<int, 3> shape, int iteration, float alpha,
                             const KaiserBesselTable &table, const DensityProgress &progress) {
  optimise_row<Density3d>(w, Trajectory3d{kx, ky, kz, shape}, n, iteration, alpha, table, progress);
}

void estimate_density_row_3d(float *w, const float *kx, const float *ky, const float *kz,
                             std::uint64_t n, std::array<int, 3> shape, int iteration, float alpha,
                             int kernel_width, int table_size, const DensityProgress &progress) {
  estimate_density_rows_3d(w, kx, ky, kz, {1, static_cast<std::int64_t>(n)}, shape, iteration,
                           alpha, kernel_width, table_size, progress);
}

void estimate_density_rows_3d(float *w, const float *kx, const float *ky, const float *kz,
                              RowLayout rows, std::array<int, 3> shape, int iteration, float alpha,
                              int kernel_width, int table_size, const DensityProgress &progress) {
  check_iteration(iteration);
  check_grid_shape(shape, "shape");
  check_kernel_width(kernel_width);
  check_density_rows_memory(rows, shape, kernel_width);
  const auto table = table_for_work(kernel_width, table_size, rows.rows * rows.samples, 3);
  for (std::int64_t r = 0; r < rows.rows; ++r) {
    const std::int64_t first = r * rows.samples;
    estimate_density_row_3d(w + first, kx + first, ky + first, kz + first, rows.samples, shape,
                            iteration, alpha, table, progress);
  }
}

} // namespace recon
