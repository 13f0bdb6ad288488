#include "recon/spreading/spread_plan.hpp"

#include "recon/footprint.hpp"
#include "recon/spreading/spread_kernels.hpp"

#include <type_traits>

namespace recon::detail {

namespace {

template <int D> using Dims = std::integral_constant<int, D>;

// Bins of 32 x 32 cells in 2D and 16 x 32 x 32 in 3D: with the halo of the widest kernel a
// block of complex cells takes 10 KiB in 2D, within a core's first-level cache, and 200 KiB in
// 3D, within its second-level one. In 3D, 16^3 bins (with 1.67 times the grid in halos against
// 1.42) and 32^3 ones (the blocks spill) both measured slower.
std::array<int, 3> bin_shift(int dims) {
  return dims == 2 ? std::array{0, 5, 5} : std::array{4, 5, 5};
}

// The W-cell window starts at most W - 1 cells before the last cell it covers; the reference
// order's range of every cell within W spans up to 2W + 1 cells.
int halo(bool fast, int width) { return fast ? width - 1 : 2 * width; }

template <class Visit> void visit_dims(int dims, Visit &&visit) {
  if (dims == 2)
    visit(Dims<2>{});
  else
    visit(Dims<3>{});
}

// The first cell of the reference order's footprint per axis: of its range of every cell
// within W, clipped to the grid; false when the range is empty on any axis.
bool reference_first_cell(const Trajectory &t, int dims, std::int64_t s, std::array<int, 3> &cell) {
  const float width = static_cast<float>(t.table->kernel_width);
  cell[0] = 0;
  for (int a = 3 - dims; a < 3; ++a) {
    const CellRange range = reference_range(t.k[a][s] + t.centre[a], width, t.shape[a]);
    if (range.first > range.last)
      return false;
    cell[a] = range.first;
  }
  return true;
}

struct Block {
  float *data;
  std::array<int, 3> origin;
  std::array<int, 3> extent;
};

// The reference order: every cell within W on each axis, clipped to the grid, its weights
// read one by one.
void spread_chunk(ReferenceOrder, Dims<2>, const Trajectory &t, const SortedSamples &s,
                  const Chunk &c, const std::complex<float> *signals, const Block &b) {
  const KaiserBesselTable &table = *t.table;
  const auto &shape = t.shape;
  const float width = static_cast<float>(table.kernel_width);
  const std::int64_t e2 = b.extent[2];
  for (std::int64_t i = c.begin; i < c.end; ++i) {
    const std::int64_t source = s.source[i];
    const float y = t.k[1][source] + t.centre[1], x = t.k[2][source] + t.centre[2];
    const CellRange rows = reference_range(y, width, shape[1]);
    const CellRange cols = reference_range(x, width, shape[2]);
    const float re = signals[source].real(), im = signals[source].imag();
    for (int r = rows.first; r <= rows.last; ++r)
      for (int j = cols.first; j <= cols.last; ++j) {
        const float w = kernel_weight(table, x - static_cast<float>(j)) *
                        kernel_weight(table, y - static_cast<float>(r));
        float *cell = b.data + 2 * ((r - b.origin[1]) * e2 + (j - b.origin[2]));
        cell[0] += re * w;
        cell[1] += im * w;
      }
  }
}

void spread_chunk(ReferenceOrder, Dims<3>, const Trajectory &t, const SortedSamples &s,
                  const Chunk &c, const std::complex<float> *signals, const Block &b) {
  const KaiserBesselTable &table = *t.table;
  const auto &shape = t.shape;
  const float width = static_cast<float>(table.kernel_width);
  const std::int64_t e1 = b.extent[1], e2 = b.extent[2];
  for (std::int64_t i = c.begin; i < c.end; ++i) {
    const std::int64_t source = s.source[i];
    const float z = t.k[0][source] + t.centre[0], y = t.k[1][source] + t.centre[1],
                x = t.k[2][source] + t.centre[2];
    const CellRange r0 = reference_range(z, width, shape[0]);
    const CellRange r1 = reference_range(y, width, shape[1]);
    const CellRange r2 = reference_range(x, width, shape[2]);
    const float re = signals[source].real(), im = signals[source].imag();
    for (int a = r0.first; a <= r0.last; ++a)
      for (int j = r1.first; j <= r1.last; ++j)
        for (int k = r2.first; k <= r2.last; ++k) {
          const float w = (kernel_weight(table, y - static_cast<float>(j)) *
                           kernel_weight(table, x - static_cast<float>(k))) *
                          kernel_weight(table, z - static_cast<float>(a));
          const std::int64_t row = (std::int64_t{a} - b.origin[0]) * e1 + (j - b.origin[1]);
          float *cell = b.data + 2 * (row * e2 + (k - b.origin[2]));
          cell[0] += re * w;
          cell[1] += im * w;
        }
  }
}

} // namespace

SpreadPlan::SpreadPlan(std::span<const int> shape, const float *kx, const float *ky,
                       const float *kz, std::int64_t n, const KaiserBesselTable &table,
                       const SpreadKernels &kernels)
    : dims_(static_cast<int>(shape.size())), fast_(fast_window_applies(table, shape)),
      layout_(volume_of(shape), bin_shift(dims_), halo(fast_, table.kernel_width)) {
  const auto &g = layout_.shape();
  trajectory_ = {
      {kz, ky, kx},
      {static_cast<float>(g[0] / 2), static_cast<float>(g[1] / 2), static_cast<float>(g[2] / 2)},
      g,
      &table};
  if (fast_) {
    const KeyKernel keys = kernels.keys[dims_ - 2][table.kernel_width - min_kernel_width];
    sorted_ =
        sort_into_bins(n, layout_, [&](std::int64_t begin, std::int64_t end, std::uint32_t *key) {
          keys({&trajectory_, begin, end, layout_.shift(), layout_.bins(), key});
        });
    return;
  }
  sorted_ =
      sort_into_bins(n, layout_, [&](std::int64_t begin, std::int64_t end, std::uint32_t *key) {
        for (std::int64_t s = begin; s < end; ++s) {
          std::array<int, 3> cell;
          key[s] = reference_first_cell(trajectory_, dims_, s, cell)
                       ? static_cast<std::uint32_t>(layout_.index(cell))
                       : dropped_sample;
        }
      });
}

void SpreadPlan::spread(const std::complex<float> *signals, std::complex<float> *grid,
                        const SpreadKernels &kernels) const {
  const int width = trajectory_.table->kernel_width;
  std::int64_t footprint = 1;
  for (int d = 0; d < dims_; ++d)
    footprint *= fast_ ? width : 2 * width + 1;
  float *out = reinterpret_cast<float *>(grid);
  const std::int64_t work = sorted_.count * footprint;
  if (fast_) {
    const SpreadKernel kernel = kernels.spread[dims_ - 2][width - min_kernel_width];
    spread_into_grid(sorted_, layout_, 2, work, out,
                     [&](const Chunk &c, float *block, const std::array<int, 3> &extent) {
                       kernel({&trajectory_, sorted_.source.data() + c.begin, c.end - c.begin,
                               signals, block, layout_.origin(c.bin), extent});
                     });
    return;
  }
  visit_dims(dims_, [&](auto dims) {
    spread_into_grid(sorted_, layout_, 2, work, out,
                     [&](const Chunk &c, float *block, const std::array<int, 3> &extent) {
                       spread_chunk(ReferenceOrder{}, dims, trajectory_, sorted_, c, signals,
                                    Block{block, layout_.origin(c.bin), extent});
                     });
  });
}

double SpreadPlan::working_bytes(std::int64_t n, std::span<const int> shape, int kernel_width) {
  // The larger halo bounds both orders' blocks.
  const BinLayout layout(volume_of(shape), bin_shift(static_cast<int>(shape.size())),
                         halo(false, kernel_width));
  return spreading_bytes(n, layout, 2);
}

} // namespace recon::detail
