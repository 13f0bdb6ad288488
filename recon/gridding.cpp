#include "gridding.hpp"

#include "accumulation.hpp"
#include "footprint.hpp"
#include "validation.hpp"

namespace recon {

namespace {

using detail::AxisWindow;
using detail::FastWidth;
using detail::ReferenceOrder;
using detail::SampleBlock;

struct Samples2d {
  const std::complex<float> *signals;
  const float *kx;
  const float *ky;
};

struct Samples3d {
  const std::complex<float> *signals;
  const float *kx;
  const float *ky;
  const float *kz;
};

// Scatters one block of samples into an interleaved complex grid, visiting W x W cells. Kept
// out of line (here and in 3D): inlined into the parallel region it measured 3 % slower.
template <int W>
[[gnu::noinline]] void scatter(FastWidth<W>, detail::BlockGrid &out, const Samples2d &in,
                               SampleBlock block, std::array<int, 2> shape,
                               const KaiserBesselTable &table) {
  float *grid = out.data();
  const int n0 = shape[0], n1 = shape[1];
  const float c0 = static_cast<float>(n0 / 2), c1 = static_cast<float>(n1 / 2);
  for (std::int64_t s = block.begin; s < block.end; ++s) {
    AxisWindow<W> wy, wx;
    if (!detail::axis_window(table, in.ky[s] + c0, n0, wy) ||
        !detail::axis_window(table, in.kx[s] + c1, n1, wx))
      continue;
    out.cover({0, wy.start, wx.start}, {0, wy.start + W - 1, wx.start + W - 1});
    const float re = in.signals[s].real(), im = in.signals[s].imag();
    for (int a = 0; a < W; ++a) {
      float *cell = grid + 2 * (static_cast<std::int64_t>(wy.start + a) * n1 + wx.start);
      for (int k = 0; k < W; ++k) {
        const float w = wx.weight[k] * wy.weight[a];
        cell[2 * k] += re * w;
        cell[2 * k + 1] += im * w;
      }
    }
  }
}

// The reference order: every cell within W on each axis, clipped to the grid. Used where the
// fast window does not apply (an axis shorter than W or longer than 2^22 cells, or a table of more
// than 2^24 entries).
void scatter(ReferenceOrder, detail::BlockGrid &out, const Samples2d &in, SampleBlock block,
             std::array<int, 2> shape, const KaiserBesselTable &table) {
  float *grid = out.data();
  const int n0 = shape[0], n1 = shape[1];
  const float c0 = static_cast<float>(n0 / 2), c1 = static_cast<float>(n1 / 2);
  const float width = static_cast<float>(table.kernel_width);
  for (std::int64_t s = block.begin; s < block.end; ++s) {
    const float y = in.ky[s] + c0, x = in.kx[s] + c1;
    const auto rows = detail::reference_range(y, width, n0);
    const auto cols = detail::reference_range(x, width, n1);
    if (rows.first > rows.last || cols.first > cols.last)
      continue;
    out.cover({0, rows.first, cols.first}, {0, rows.last, cols.last});
    const float re = in.signals[s].real(), im = in.signals[s].imag();
    for (int i = rows.first; i <= rows.last; ++i)
      for (int j = cols.first; j <= cols.last; ++j) {
        const float w = kernel_weight(table, x - static_cast<float>(j)) *
                        kernel_weight(table, y - static_cast<float>(i));
        float *cell = grid + 2 * (static_cast<std::int64_t>(i) * n1 + j);
        cell[0] += re * w;
        cell[1] += im * w;
      }
  }
}

template <int W>
[[gnu::noinline]] void scatter(FastWidth<W>, detail::BlockGrid &out, const Samples3d &in,
                               SampleBlock block, std::array<int, 3> shape,
                               const KaiserBesselTable &table) {
  float *grid = out.data();
  const int n0 = shape[0], n1 = shape[1], n2 = shape[2];
  const float c0 = static_cast<float>(n0 / 2), c1 = static_cast<float>(n1 / 2),
              c2 = static_cast<float>(n2 / 2);
  for (std::int64_t s = block.begin; s < block.end; ++s) {
    AxisWindow<W> wz, wy, wx;
    if (!detail::axis_window(table, in.kz[s] + c0, n0, wz) ||
        !detail::axis_window(table, in.ky[s] + c1, n1, wy) ||
        !detail::axis_window(table, in.kx[s] + c2, n2, wx))
      continue;
    out.cover({wz.start, wy.start, wx.start},
              {wz.start + W - 1, wy.start + W - 1, wx.start + W - 1});
    float wyx[W][W];
    for (int b = 0; b < W; ++b)
      for (int k = 0; k < W; ++k)
        wyx[b][k] = wy.weight[b] * wx.weight[k];
    const float re = in.signals[s].real(), im = in.signals[s].imag();
    for (int a = 0; a < W; ++a)
      for (int b = 0; b < W; ++b) {
        const std::int64_t row = static_cast<std::int64_t>(wz.start + a) * n1 + (wy.start + b);
        float *cell = grid + 2 * (row * n2 + wx.start);
        for (int k = 0; k < W; ++k) {
          const float w = wyx[b][k] * wz.weight[a];
          cell[2 * k] += re * w;
          cell[2 * k + 1] += im * w;
        }
      }
  }
}

void scatter(ReferenceOrder, detail::BlockGrid &out, const Samples3d &in, SampleBlock block,
             std::array<int, 3> shape, const KaiserBesselTable &table) {
  float *grid = out.data();
  const int n0 = shape[0], n1 = shape[1], n2 = shape[2];
  const float c0 = static_cast<float>(n0 / 2), c1 = static_cast<float>(n1 / 2),
              c2 = static_cast<float>(n2 / 2);
  const float width = static_cast<float>(table.kernel_width);
  for (std::int64_t s = block.begin; s < block.end; ++s) {
    const float z = in.kz[s] + c0, y = in.ky[s] + c1, x = in.kx[s] + c2;
    const auto r0 = detail::reference_range(z, width, n0);
    const auto r1 = detail::reference_range(y, width, n1);
    const auto r2 = detail::reference_range(x, width, n2);
    if (r0.first > r0.last || r1.first > r1.last || r2.first > r2.last)
      continue;
    out.cover({r0.first, r1.first, r2.first}, {r0.last, r1.last, r2.last});
    const float re = in.signals[s].real(), im = in.signals[s].imag();
    for (int i = r0.first; i <= r0.last; ++i)
      for (int j = r1.first; j <= r1.last; ++j)
        for (int k = r2.first; k <= r2.last; ++k) {
          const float w = (kernel_weight(table, y - static_cast<float>(j)) *
                           kernel_weight(table, x - static_cast<float>(k))) *
                          kernel_weight(table, z - static_cast<float>(i));
          const std::int64_t row = static_cast<std::int64_t>(i) * n1 + j;
          float *cell = grid + 2 * (row * n2 + k);
          cell[0] += re * w;
          cell[1] += im * w;
        }
  }
}

// The grid shape as three axes, a 2D grid being one plane.
std::array<int, 3> as_volume(std::array<int, 2> shape) { return {1, shape[0], shape[1]}; }
std::array<int, 3> as_volume(std::array<int, 3> shape) { return shape; }

// Scatters the sample blocks in parallel, each into its own grid, then sums the grids into
// `grid`.
template <class Samples, std::size_t D>
void accumulate(std::complex<float> *grid, const Samples &in, std::int64_t n,
                std::array<int, D> shape, const KaiserBesselTable &table) {
  const int blocks = detail::accumulation_blocks_on_grid(n, table.kernel_width, shape);
  const detail::TileLayout layout(as_volume(shape), 2);
  detail::PrivateGrids grids(reinterpret_cast<float *>(grid), blocks, layout);
  detail::dispatch_kernel_width(table, shape, [&](auto order) {
    // Block b always goes to grid b, whichever thread runs it.
    detail::for_each_part(blocks, blocks, [&](int b) {
      auto out = grids.block(b);
      scatter(order, out, in, detail::sample_block(n, blocks, b), shape, table);
    });
  });
  grids.reduce();
}

} // namespace

void check_grid_rows_memory(RowLayout rows, std::span<const int> output_shape, int kernel_width,
                            double available) {
  std::int64_t cells = 1;
  for (int n : output_shape)
    cells *= n;
  const int blocks = detail::accumulation_blocks_on_grid(rows.samples, kernel_width, output_shape);
  const double grids = static_cast<double>(rows.rows) + (blocks - 1);
  std::string what = counted(rows.rows, "grid") + " of output_shape " + format_ints(output_shape);
  if (blocks > 1)
    what += " and " + counted(blocks - 1, "private grid") + " (one per further OpenMP thread)";
  check_memory(grids * static_cast<double>(cells) * sizeof(std::complex<float>), what, available);
}

void grid_row_2d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, std::int64_t n, std::array<int, 2> output_shape,
                 const KaiserBesselTable &table) {
  check_grid_shape(output_shape, "output_shape");
  check_table(table);
  accumulate(grid, Samples2d{signals, kx, ky}, n, output_shape, table);
}

void grid_row_2d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, std::int64_t n, std::array<int, 2> output_shape, int kernel_width,
                 int table_size) {
  grid_rows_2d(grid, signals, kx, ky, {1, n}, output_shape, kernel_width, table_size);
}

void grid_rows_2d(std::complex<float> *grids, const std::complex<float> *signals, const float *kx,
                  const float *ky, RowLayout rows, std::array<int, 2> output_shape,
                  int kernel_width, int table_size) {
  check_grid_shape(output_shape, "output_shape");
  check_kernel_width(kernel_width);
  check_grid_rows_memory(rows, output_shape, kernel_width);
  const auto table = table_for_work(kernel_width, table_size, rows.rows * rows.samples, 2);
  const std::int64_t cells = std::int64_t{output_shape[0]} * output_shape[1];
  for (std::int64_t r = 0; r < rows.rows; ++r) {
    const std::int64_t first = r * rows.samples;
    grid_row_2d(grids + r * cells, signals + first, kx + first, ky + first, rows.samples,
                output_shape, table);
  }
}

void grid_row_3d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, const float *kz, std::int64_t n, std::array<int, 3> output_shape,
                 const KaiserBesselTable &table) {
  check_grid_shape(output_shape, "output_shape");
  check_table(table);
  accumulate(grid, Samples3d{signals, kx, ky, kz}, n, output_shape, table);
}

void grid_row_3d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, const float *kz, std::int64_t n, std::array<int, 3> output_shape,
                 int kernel_width, int table_size) {
  grid_rows_3d(grid, signals, kx, ky, kz, {1, n}, output_shape, kernel_width, table_size);
}

void grid_rows_3d(std::complex<float> *grids, const std::complex<float> *signals, const float *kx,
                  const float *ky, const float *kz, RowLayout rows, std::array<int, 3> output_shape,
                  int kernel_width, int table_size) {
  check_grid_shape(output_shape, "output_shape");
  check_kernel_width(kernel_width);
  check_grid_rows_memory(rows, output_shape, kernel_width);
  const auto table = table_for_work(kernel_width, table_size, rows.rows * rows.samples, 3);
  const std::int64_t cells = std::int64_t{output_shape[0]} * output_shape[1] * output_shape[2];
  for (std::int64_t r = 0; r < rows.rows; ++r) {
    const std::int64_t first = r * rows.samples;
    grid_row_3d(grids + r * cells, signals + first, kx + first, ky + first, kz + first,
                rows.samples, output_shape, table);
  }
}

} // namespace recon
