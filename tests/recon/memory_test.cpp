#include "recon/density.hpp"
#include "recon/gridding.hpp"
#include "recon/spreading/spread_plan.hpp"

#include "thread_count.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using recon::MemoryShortage;

// What gridding one row takes beside its result: at least a key and an index per sample
// while sorting, and blocks that cover the whole grid.
double gridding_working(std::int64_t samples, std::vector<int> shape) {
  const double bytes = recon::detail::SpreadPlan::working_bytes(samples, shape, 4);
  EXPECT_GE(bytes, samples * 12.0 + shape[0] * shape[1] * 8.0);
  return bytes;
}

// Each check against a machine of exactly the bytes the call takes, and one byte less. The
// bytes are counted here from what the routines hold: 8-byte complex cells of the result grids
// and one row's sorting and blocks, or for density every row's weights, per sample two moments
// and a start plus W weights per axis, and the summed grid and private grids of 4-byte cells.
TEST(MemoryLimit, CallsBeyondTheMachineAreRefusedWithTheirNeed) {
  ThreadCount scope(4);
  struct Case {
    const char *name;
    double bytes;
    std::function<void(double)> check;
    const char *says;
  };
  const Case cases[] = {
      {"gridding, 2 rows", 2 * 4096 * 8.0 + gridding_working(20000, {64, 64}),
       [](double available) {
         recon::check_grid_rows_memory({2, 20000}, std::array{64, 64}, 4, available);
       },
       "2 grids of output_shape (64, 64) and the sorted samples and bin blocks of one row"},
      {"gridding, no samples", 4096 * 8.0 + gridding_working(0, {64, 64}),
       [](double available) {
         recon::check_grid_rows_memory({1, 0}, std::array{64, 64}, 4, available);
       },
       "1 grid of output_shape (64, 64) and"},
      {"density 2d, 2 rows, 4 blocks", 2 * 20000 * 4.0 + 20000 * (2 + 2 * 5) * 4.0 + 4 * 4096 * 4,
       [](double available) {
         recon::check_density_rows_memory({2, 20000}, std::array{64, 64}, 4, available);
       },
       "shape (64, 64) for 20000 samples per row, with 3 private grids"},
      {"density 3d, width 3", 1000 * 4.0 + 1000 * (2 + 3 * 4) * 4.0 + 4 * 4096 * 4,
       [](double available) {
         recon::check_density_rows_memory({1, 1000}, std::array{16, 16, 16}, 3, available);
       },
       "shape (16, 16, 16) for 1000 samples"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(c.check(c.bytes));
    try {
      c.check(c.bytes - 1);
      ADD_FAILURE() << "not refused";
    } catch (const MemoryShortage &e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_NE(message.find("of memory, the machine has 0.0 GiB"), std::string::npos) << message;
    }
  }
}

// The batch routines check before they allocate anything: a request far beyond any machine is
// refused as a std::bad_alloc, with the grids left untouched.
TEST(MemoryLimit, BatchRoutinesRefuseBeforeAllocating) {
  std::complex<float> grid{-7, 7}, signal{1, 0};
  const float k = 0;
  EXPECT_THROW(recon::grid_rows_2d(&grid, &signal, &k, &k, {std::int64_t{1} << 40, 0},
                                   {32768, 32768}, 4, 1024),
               std::bad_alloc);
  EXPECT_THROW(recon::grid_rows_3d(&grid, &signal, &k, &k, &k, {std::int64_t{1} << 40, 0},
                                   {1024, 1024, 1024}, 4, 1024),
               std::bad_alloc);
  EXPECT_EQ(grid, std::complex<float>(-7, 7));
}

} // namespace
