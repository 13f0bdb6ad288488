#include "recon/accumulation.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

using recon::detail::TileLayout;

struct TileRun {
  std::size_t first, floats;
};

std::vector<TileRun> runs_of(const TileLayout &layout, int tile) {
  std::vector<TileRun> runs;
  layout.for_each_run(tile, [&](std::size_t first, std::size_t n) { runs.push_back({first, n}); });
  return runs;
}

// The tiles' runs cover every float of the grid exactly once, on grids whose edges cut tiles.
TEST(TileLayout, RunsCoverEveryFloatOnce) {
  for (const std::array<int, 3> shape : {std::array{1, 1, 1}, {1, 9, 33}, {3, 17, 70}, {9, 8, 32}})
    for (int floats_per_cell : {1, 2}) {
      const TileLayout layout(shape, floats_per_cell);
      std::vector<int> hits(layout.floats(), 0);
      for (int t = 0; t < layout.count(); ++t)
        for (const TileRun &r : runs_of(layout, t))
          for (std::size_t c = r.first; c < r.first + r.floats; ++c)
            ++hits.at(c);
      for (std::size_t c = 0; c < hits.size(); ++c)
        ASSERT_EQ(hits[c], 1) << "float " << c << " of " << shape[0] << " x " << shape[1] << " x "
                              << shape[2];
    }
}

// An axis of up to 2^31 - 1 cells: the end of its last tile lies beyond the int range, so the
// layout must count in 64 bits. Only the arithmetic is checked; nothing of that size is made.
TEST(TileLayout, AxesOfMoreThan2To31Minus32Cells) {
  constexpr std::int64_t n = INT_MAX;
  for (int axis = 0; axis < 3; ++axis) {
    std::array<int, 3> shape = {1, 1, 1};
    shape[axis] = INT_MAX;
    const std::int64_t tile_cells = std::int64_t{1} << TileLayout::shift[axis];
    const std::int64_t tiles = (n + tile_cells - 1) / tile_cells;
    const std::int64_t last_start = (tiles - 1) * tile_cells; // first cell of the last tile
    SCOPED_TRACE("axis " + std::to_string(axis));
    const TileLayout layout(shape, 2);
    ASSERT_EQ(layout.count(), tiles);
    ASSERT_EQ(layout.floats(), std::size_t(2 * n));
    const std::vector<TileRun> last = runs_of(layout, layout.count() - 1);
    // Along x a tile row is one run; along y or z every cell of the tile is a run of its own.
    const std::int64_t cells = n - last_start;
    ASSERT_EQ(last.size(), std::size_t(axis == 2 ? 1 : cells));
    std::size_t next = std::size_t(2 * last_start);
    for (const TileRun &r : last) {
      EXPECT_EQ(r.first, next);
      next += r.floats;
    }
    EXPECT_EQ(next, layout.floats()) << "the last tile ends where the grid ends";
    EXPECT_EQ(runs_of(layout, 0).front().first, 0u);
  }
}

} // namespace
