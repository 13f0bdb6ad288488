#include "recon/gridding.hpp"
#include "recon/spreading/spread_plan.hpp"

#include "reference.hpp"
#include "thread_count.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

// Each sample's window of W cells per axis must hold all of its support, whatever the width,
// the thread count and the grid's edges: against the float64 sum of every cell within W.
TEST(GridRow, FastPathMatchesTheFloat64SumOfEveryCellWithinW) {
  for (int threads : {1, 3}) {
    ThreadCount scope(threads);
    for (int width = 2; width <= 5; ++width) {
      const auto table = reference::table(width, 1024);
      const Trajectory t = random_trajectory(1500, 33, 10 + width);
      SCOPED_TRACE("width " + std::to_string(width) + ", threads " + std::to_string(threads));
      EXPECT_WITHIN_ROUNDING(grid_2d(t.signals, t.kx, t.ky, {33, 40}, width),
                             reference::grid(t.signals, t.kx, t.ky, {}, {33, 40}, table));
      const Trajectory u = random_trajectory(600, 11, 20 + width);
      EXPECT_WITHIN_ROUNDING(grid_3d(u.signals, u.kx, u.ky, u.kz, {12, 9, 11}, width),
                             reference::grid(u.signals, u.kx, u.ky, u.kz, {12, 9, 11}, table));
    }
  }
}

// Clusters in different parts of a grid of many bins, edges that cut bins, and buffers that
// may hold an earlier call's values: none of it may show in the result.
TEST(GridRow, ClustersInDifferentBinsOfTheGrid) {
  ThreadCount scope(3);
  const auto table = reference::table(4, 1024);
  std::mt19937 rng(9);
  std::normal_distribution<float> spread(0.0f, 3.0f);
  for (int round = 0; round < 2; ++round) {
    Trajectory t;
    const float centres[3][3] = {{-40, -20, 5}, {45, 25, -6}, {0, 31, 0}};
    for (const auto &c : centres)
      for (int s = 0; s < 4000; ++s) {
        t.signals.emplace_back(spread(rng), spread(rng));
        t.kx.push_back(c[0] + spread(rng));
        t.ky.push_back(c[1] + spread(rng));
        t.kz.push_back(c[2] + spread(rng) * 0.3f);
      }
    EXPECT_WITHIN_ROUNDING(grid_2d(t.signals, t.kx, t.ky, {64, 100}),
                           reference::grid(t.signals, t.kx, t.ky, {}, {64, 100}, table));
    EXPECT_WITHIN_ROUNDING(grid_3d(t.signals, t.kx, t.ky, t.kz, {24, 64, 100}),
                           reference::grid(t.signals, t.kx, t.ky, t.kz, {24, 64, 100}, table));
  }
}

// Axes shorter than the kernel take the general path, which visits every cell within W.
TEST(GridRow, GridsSmallerThanTheKernel) {
  const auto table = reference::table(5, 1024);
  const Trajectory t = random_trajectory(200, 3, 3);
  EXPECT_WITHIN_ROUNDING(grid_2d(t.signals, t.kx, t.ky, {3, 7}, 5),
                         reference::grid(t.signals, t.kx, t.ky, {}, {3, 7}, table));
  EXPECT_WITHIN_ROUNDING(grid_3d(t.signals, t.kx, t.ky, t.kz, {2, 9, 1}, 5),
                         reference::grid(t.signals, t.kx, t.ky, t.kz, {2, 9, 1}, table));
}

// Samples are summed per bin in input order and bins in bin order, so the thread count never
// shows: on both paths, with a pile of samples in one bin that is split into several runs.
TEST(GridRow, BitIdenticalForEveryThreadCount) {
  Trajectory t = random_trajectory(30000, 70, 5);
  for (int s = 0; s < 20000; ++s) { // one bin's worth of a radial centre
    t.signals.emplace_back(0.5f * std::sin(0.1f * s), 1.0f);
    t.kx.push_back(std::fmod(0.37f * s, 9.0f) - 4.5f);
    t.ky.push_back(std::fmod(0.23f * s, 7.0f) - 3.5f);
    t.kz.push_back(std::fmod(0.11f * s, 5.0f) - 2.5f);
  }
  struct Case {
    std::vector<int> shape;
    int width;
  };
  for (const Case &c : {Case{{70, 65}, 4}, Case{{40, 33, 70}, 3}, Case{{70, 3}, 5}}) {
    auto run = [&] {
      return c.shape.size() == 2 ? grid_2d(t.signals, t.kx, t.ky, {c.shape[0], c.shape[1]}, c.width)
                                 : grid_3d(t.signals, t.kx, t.ky, t.kz,
                                           {c.shape[0], c.shape[1], c.shape[2]}, c.width);
    };
    Cells one;
    {
      ThreadCount scope(1);
      one = run();
    }
    for (int threads : {2, 3, 8}) {
      ThreadCount scope(threads);
      SCOPED_TRACE(std::to_string(c.shape.size()) + "D, " + std::to_string(threads) + " threads");
      EXPECT_SAME_BITS(run(), one);
    }
  }
}

// The AVX2 and the portable kernels do the same float operations in the same order.
TEST(GridRow, KernelBuildsAgreeBitForBit) {
  const auto *avx2 = recon::detail::avx2_spread_kernels();
  if (!avx2)
    GTEST_SKIP() << "the processor lacks AVX2: only the portable kernels can run";
  const auto &portable = recon::detail::portable_spread_kernels();
  const Trajectory t = random_trajectory(5000, 40, 8);
  for (int width = 2; width <= 5; ++width) {
    const auto table = recon::build_kaiser_bessel_table(width, 1024);
    for (const std::vector<int> &shape : {std::vector{40, 37}, std::vector{20, 17, 40}}) {
      const float *kz = shape.size() == 3 ? t.kz.data() : nullptr;
      std::int64_t cells = 1;
      for (int n : shape)
        cells *= n;
      Cells a(static_cast<std::size_t>(cells)), b(a.size());
      const auto n = std::int64_t(t.kx.size());
      recon::detail::SpreadPlan(shape, t.kx.data(), t.ky.data(), kz, n, table, *avx2)
          .spread(t.signals.data(), a.data(), *avx2);
      recon::detail::SpreadPlan(shape, t.kx.data(), t.ky.data(), kz, n, table, portable)
          .spread(t.signals.data(), b.data(), portable);
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(shape.size()) + "D");
      EXPECT_SAME_BITS(a, b);
    }
  }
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
