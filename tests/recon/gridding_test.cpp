#include "recon/accumulation.hpp"
#include "recon/gridding.hpp"

#include "reference.hpp"
#include "thread_count.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <omp.h>
#include <random>
#include <stdexcept>

namespace {

using Cells = std::vector<std::complex<float>>;
using recon::grid_row_2d;
using recon::grid_row_3d;

Cells grid_2d(const Cells &sig, const std::vector<float> &kx, const std::vector<float> &ky,
              std::array<int, 2> shape, int width = 4) {
  Cells out(std::size_t(shape[0]) * shape[1], {-7.0f, 7.0f}); // must be overwritten
  grid_row_2d(out.data(), sig.data(), kx.data(), ky.data(), std::int64_t(sig.size()), shape, width,
              1024);
  return out;
}

Cells grid_3d(const Cells &sig, const std::vector<float> &kx, const std::vector<float> &ky,
              const std::vector<float> &kz, std::array<int, 3> shape, int width = 4) {
  Cells out(std::size_t(shape[0]) * shape[1] * shape[2], {-7.0f, 7.0f});
  grid_row_3d(out.data(), sig.data(), kx.data(), ky.data(), kz.data(), std::int64_t(sig.size()),
              shape, width, 1024);
  return out;
}

float kw(float d) {
  static const auto t = recon::build_kaiser_bessel_table(4, 1024);
  return recon::kernel_weight(t, d);
}

TEST(GridRow2d, OneSampleAtTheCentreOfEvenAndOddGrids) {
  for (int n : {64, 63}) {
    const Cells g = grid_2d({{1, 0}}, {0}, {0}, {n, n});
    const int c = n / 2;
    auto at = [&](int i, int j) { return g[std::size_t(i) * n + j]; };
    EXPECT_EQ(at(c, c), std::complex<float>(0.0625f, 0));
    for (auto [i, j] : {std::pair{c, c - 1}, {c, c + 1}, {c - 1, c}, {c + 1, c}})
      EXPECT_EQ(at(i, j), std::complex<float>(kw(1) * 0.25f, 0));
    EXPECT_NEAR(at(c, c + 1).real(), 0.25 * 0.124769, 1e-6);
    int nonzero = 0;
    for (const auto &v : g)
      nonzero += v != std::complex<float>(0, 0);
    EXPECT_EQ(nonzero, 9) << "only the 3 x 3 block within the support";
  }
}

TEST(GridRow2d, PlacementAtTheEdgesAndOutside) {
  // Half a cell off: the weight splits over columns 32 and 33.
  Cells g = grid_2d({{1, 0}}, {0.5f}, {0}, {64, 64});
  EXPECT_EQ(g[32 * 64 + 32].real(), kw(0.5f) * 0.25f);
  EXPECT_EQ(g[32 * 64 + 33].real(), kw(0.5f) * 0.25f);
  EXPECT_NEAR(g[32 * 64 + 33].real(), 0.0530, 1e-4);

  // On column 0: the cells left of the grid are lost, the others are intact.
  g = grid_2d({{2, -1}}, {-32}, {0}, {64, 64});
  EXPECT_EQ(g[32 * 64 + 0], std::complex<float>(2 * 0.0625f, -0.0625f));
  EXPECT_EQ(g[32 * 64 + 1].real(), 2 * (kw(1) * 0.25f));
  EXPECT_EQ(g[32 * 64 + 63], std::complex<float>(0, 0));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float far : {1000.0f, -1000.0f, 34.0f, -34.0f, 3e9f, nan, inf, -inf}) {
    g = grid_2d({{1, 1}}, {far}, {0}, {64, 64});
    for (const auto &v : g)
      ASSERT_EQ(v, std::complex<float>(0, 0)) << far;
  }
}

TEST(GridRow2d, NoSamplesClearsTheGridAndRepeatedSamplesAdd) {
  for (const auto &v : grid_2d({}, {}, {}, {8, 8}))
    EXPECT_EQ(v, std::complex<float>(0, 0));
  const Cells once = grid_2d({{0.3f, -0.7f}}, {1.25f}, {-2.5f}, {16, 16});
  const Cells twice =
      grid_2d({{0.3f, -0.7f}, {0.3f, -0.7f}}, {1.25f, 1.25f}, {-2.5f, -2.5f}, {16, 16});
  for (std::size_t c = 0; c < once.size(); ++c)
    EXPECT_EQ(twice[c], once[c] + once[c]);
}

TEST(GridRow3d, OneSampleAtTheOriginAndOnANonCubicGrid) {
  Cells g = grid_3d({{1, 0}}, {0}, {0}, {0}, {16, 16, 16});
  EXPECT_EQ(g[(8 * 16 + 8) * 16 + 8], std::complex<float>(0.015625f, 0));
  // (8, 16, 32) grid, kx = 10: centred on cell (4, 8, 26), element 2330.
  g = grid_3d({{1, 0}}, {10}, {0}, {0}, {8, 16, 32});
  EXPECT_EQ(g[2330], std::complex<float>(0.015625f, 0));
  int nonzero = 0;
  for (const auto &v : g)
    nonzero += v != std::complex<float>(0, 0);
  EXPECT_EQ(nonzero, 27);
}

// Random samples spread over and beyond the grid, with exact integer and half-integer
// positions, edges and non-finite coordinates mixed in.
struct Trajectory {
  Cells signals;
  std::vector<float> kx, ky, kz;
};

Trajectory random_trajectory(std::size_t n, int extent, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(-0.5f * extent - 3, 0.5f * extent + 3);
  std::uniform_real_distribution<float> value(-1, 1);
  const float specials[] = {0.0f,
                            -0.0f,
                            0.5f,
                            -0.5f,
                            1.0f,
                            2.5f,
                            -float(extent / 2),
                            float(extent) / 2,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            1e30f};
  auto pick = [&] {
    if (rng() % 8 == 0)
      return specials[rng() % std::size(specials)];
    return rng() % 4 == 0 ? std::round(coord(rng) * 2) / 2 : coord(rng);
  };
  Trajectory t;
  for (std::size_t s = 0; s < n; ++s) {
    t.signals.emplace_back(value(rng), value(rng));
    t.kx.push_back(pick());
    t.ky.push_back(pick());
    t.kz.push_back(pick());
  }
  return t;
}

int blocks_for(std::size_t n, int width, int dims, std::int64_t cells) {
  std::int64_t footprint = 1;
  for (int d = 0; d < dims; ++d)
    footprint *= width;
  return recon::detail::accumulation_blocks(std::int64_t(n), footprint, cells);
}

// Each sample's window of W cells per axis holds all of its support, so the fast path must
// reproduce the every-cell-within-W order bit for bit, for one and for several blocks.
TEST(GridRow, FastPathEqualsLiteralOrderBitForBit) {
  for (int threads : {1, 3}) {
    ThreadCount scope(threads);
    for (int width = 2; width <= 5; ++width) {
      const auto table = reference::table(width, 1024);
      const Trajectory t = random_trajectory(1500, 33, 10 + width);
      const std::array<int, 2> shape2{33, 40};
      const int blocks2 = blocks_for(t.kx.size(), width, 2, 33 * 40);
      EXPECT_EQ(blocks2, threads);
      SCOPED_TRACE("width " + std::to_string(width) + ", threads " + std::to_string(threads));
      EXPECT_SAME_BITS(grid_2d(t.signals, t.kx, t.ky, shape2, width),
                       reference::grid_2d(t.signals, t.kx, t.ky, shape2, table, blocks2));

      const std::array<int, 3> shape3{12, 9, 11};
      const Trajectory u = random_trajectory(600, 11, 20 + width);
      const int blocks3 = blocks_for(u.kx.size(), width, 3, 12 * 9 * 11);
      EXPECT_SAME_BITS(grid_3d(u.signals, u.kx, u.ky, u.kz, shape3, width),
                       reference::grid_3d(u.signals, u.kx, u.ky, u.kz, shape3, table, blocks3));
    }
  }
}

// Blocks whose samples reach different parts of the grid: each block clears and adds only the
// tiles it reaches, some tiles are reached by no block, and a private grid's memory may hold
// an earlier call's values. None of it may show in the result.
TEST(GridRow, BlocksReachingDifferentTilesOfTheGrid) {
  ThreadCount scope(3);
  const auto table = reference::table(4, 1024);
  std::mt19937 rng(9);
  std::normal_distribution<float> spread(0.0f, 3.0f);
  for (int round = 0; round < 2; ++round) {
    Trajectory t;
    const float centres[3][3] = {{-40, -20, 5}, {45, 25, -6}, {0, 31, 0}}; // one per block
    for (const auto &c : centres)
      for (int s = 0; s < 4000; ++s) {
        t.signals.emplace_back(spread(rng), spread(rng));
        t.kx.push_back(c[0] + spread(rng));
        t.ky.push_back(c[1] + spread(rng));
        t.kz.push_back(c[2] + spread(rng) * 0.3f);
      }
    const std::array<int, 2> shape2{64, 100};
    ASSERT_EQ(blocks_for(t.kx.size(), 4, 2, 6400), 3);
    EXPECT_SAME_BITS(grid_2d(t.signals, t.kx, t.ky, shape2),
                     reference::grid_2d(t.signals, t.kx, t.ky, shape2, table, 3));
    const std::array<int, 3> shape3{24, 64, 100};
    const int blocks3 = blocks_for(t.kx.size(), 4, 3, 24 * 64 * 100);
    EXPECT_SAME_BITS(grid_3d(t.signals, t.kx, t.ky, t.kz, shape3),
                     reference::grid_3d(t.signals, t.kx, t.ky, t.kz, shape3, table, blocks3));
  }
}

// Axes shorter than the kernel take the general path; it must follow the same order.
TEST(GridRow, GridsSmallerThanTheKernel) {
  const auto table = reference::table(5, 1024);
  const Trajectory t = random_trajectory(200, 3, 3);
  const int blocks = blocks_for(t.kx.size(), 5, 2, 3 * 7);
  EXPECT_SAME_BITS(grid_2d(t.signals, t.kx, t.ky, {3, 7}, 5),
                   reference::grid_2d(t.signals, t.kx, t.ky, {3, 7}, table, blocks));
  const int blocks3 = blocks_for(t.kx.size(), 5, 3, 2 * 9 * 1);
  EXPECT_SAME_BITS(grid_3d(t.signals, t.kx, t.ky, t.kz, {2, 9, 1}, 5),
                   reference::grid_3d(t.signals, t.kx, t.ky, t.kz, {2, 9, 1}, table, blocks3));
}

TEST(GridRow, SameToRoundingForOneAndEightThreads) {
  const Trajectory t = random_trajectory(20000, 64, 5);
  Cells one, eight;
  {
    ThreadCount scope(1);
    one = grid_2d(t.signals, t.kx, t.ky, {64, 64});
  }
  {
    ThreadCount scope(8);
    eight = grid_2d(t.signals, t.kx, t.ky, {64, 64});
    EXPECT_SAME_BITS(eight, grid_2d(t.signals, t.kx, t.ky, {64, 64})); // reproducible
  }
  float largest = 0;
  for (const auto &v : one)
    largest = std::max(largest, std::abs(v));
  // A cell sums a few hundred float terms in either grouping; regrouping changes the sum by
  // a few units of the last place of the largest partial sums.
  for (std::size_t c = 0; c < one.size(); ++c)
    ASSERT_NEAR(std::abs(one[c] - eight[c]), 0.0f, 1e-5f * largest) << c;
}

TEST(GridRow, RejectsInvalidArguments) {
  Cells out(64);
  const std::complex<float> s{1, 0};
  const float k = 0;
  EXPECT_THROW(grid_row_2d(out.data(), &s, &k, &k, 1, {0, 8}, 4, 1024), std::invalid_argument);
  EXPECT_THROW(grid_row_2d(out.data(), &s, &k, &k, 1, {8, -8}, 4, 1024), std::invalid_argument);
  EXPECT_THROW(grid_row_2d(out.data(), &s, &k, &k, 1, {8, 8}, 6, 1024), std::invalid_argument);
  EXPECT_THROW(grid_row_2d(out.data(), &s, &k, &k, 1, {8, 8}, 4, 0), std::invalid_argument);
  EXPECT_THROW(grid_row_3d(out.data(), &s, &k, &k, &k, 1, {2048, 1024, 1024}, 4, 1024),
               std::invalid_argument);
}

} // namespace
