#include "recon/accumulation.hpp"
#include "recon/density.hpp"

#include "reference.hpp"
#include "thread_count.hpp"

#include <gtest/gtest.h>

#include <omp.h>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

using Weights = std::vector<float>;

struct Outcome {
  Weights w;
  std::string printed;
};

Outcome density_2d(const std::vector<float> &kx, const std::vector<float> &ky,
                   std::array<int, 2> shape, int iterations, int width = 4) {
  std::ostringstream out;
  Outcome run{Weights(kx.size(), -1.0f), {}};
  recon::estimate_density_row_2d(run.w.data(), kx.data(), ky.data(), kx.size(), shape, iterations,
                                 0.1f, width, 1024, {&out, {}});
  run.printed = out.str();
  return run;
}

Outcome density_3d(const std::vector<float> &kx, const std::vector<float> &ky,
                   const std::vector<float> &kz, std::array<int, 3> shape, int iterations,
                   int width = 4) {
  std::ostringstream out;
  Outcome run{Weights(kx.size(), -1.0f), {}};
  recon::estimate_density_row_3d(run.w.data(), kx.data(), ky.data(), kz.data(), kx.size(), shape,
                                 iterations, 0.1f, width, 1024, {&out, {}});
  run.printed = out.str();
  return run;
}

TEST(EstimateDensity, OneSampleAtTheCentre) {
  const Outcome run = density_2d({0}, {0}, {64, 64}, 2);
  EXPECT_EQ(run.printed, "\riteration: 1, average-error: 0.945521"
                         "\riteration: 2, average-error: 0.940181\n");
  // Every cell it reaches is below 1, so the gradient is negative and Adam's first step +alpha.
  EXPECT_EQ(run.w, Weights{1.1f});
}

TEST(EstimateDensity, OneIterationOnlyMeasures) {
  const Outcome run = density_3d({0, 3.5f}, {1, -2}, {0, 0}, {16, 16, 16}, 1);
  EXPECT_EQ(run.w, (Weights{1.0f, 1.0f}));
  EXPECT_EQ(run.printed.rfind("\riteration: 1, average-error: ", 0), 0u);
  EXPECT_EQ(std::count(run.printed.begin(), run.printed.end(), '\r'), 1);
  EXPECT_EQ(run.printed.back(), '\n');
}

TEST(EstimateDensity, FirstStepIsPlusOrMinusAlpha) {
  // A dense cluster overshoots 1 at its centre (positive gradient, weight 0.9), a lone sample
  // stays below (negative gradient, weight 1.1).
  std::vector<float> kx(40, 0.0f), ky(40, 0.0f);
  kx.push_back(20);
  ky.push_back(20);
  const Outcome run = density_2d(kx, ky, {64, 64}, 2);
  for (int s = 0; s < 40; ++s)
    EXPECT_EQ(run.w[s], 0.9f) << s;
  EXPECT_EQ(run.w[40], 1.1f);
}

TEST(EstimateDensity, SamplesAtOnePositionKeepEqualWeights) {
  const std::vector<float> kx{1.3f, 1.3f, 1.3f, -4.0f}, ky{0.2f, 0.2f, 0.2f, 2.0f};
  for (int iterations : {3, 17}) {
    const Outcome run = density_2d(kx, ky, {32, 32}, iterations);
    EXPECT_EQ(run.w[0], run.w[1]);
    EXPECT_EQ(run.w[0], run.w[2]);
  }
}

TEST(EstimateDensity, NothingOnTheGridPrintsNanAndKeepsWeights) {
  const Outcome none = density_2d({}, {}, {16, 16}, 2);
  EXPECT_EQ(none.printed, "\riteration: 1, average-error: nan"
                          "\riteration: 2, average-error: nan\n");
  const Outcome outside = density_3d({100, -100}, {0, 0}, {0, 0}, {8, 8, 8}, 3);
  EXPECT_EQ(outside.w, (Weights{1.0f, 1.0f}));
  EXPECT_NE(outside.printed.find("average-error: nan\n"), std::string::npos);
}

std::vector<float> random_coords(std::size_t n, float extent, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> c(-0.5f * extent - 2, 0.5f * extent + 2);
  std::vector<float> out(n);
  for (auto &v : out)
    v = rng() % 5 == 0 ? std::round(c(rng)) : c(rng);
  return out;
}

int blocks_for(std::size_t n, std::int64_t footprint, std::int64_t cells) {
  return recon::detail::accumulation_blocks(std::int64_t(n), footprint, cells);
}

// The fast footprints and the update loop must reproduce the every-cell-within-W order exactly.
TEST(EstimateDensity, FastPathEqualsLiteralOrderBitForBit) {
  for (int threads : {1, 3}) {
    ThreadCount scope(threads);
    for (int width : {2, 4, 5}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", threads " + std::to_string(threads));
      const auto table = reference::table(width, 1024);
      const auto kx = random_coords(900, 30, 1), ky = random_coords(900, 24, 2);
      const int blocks2 = blocks_for(kx.size(), width * width, 24 * 30);
      EXPECT_SAME_BITS(density_2d(kx, ky, {24, 30}, 6, width).w,
                       reference::density(kx, ky, {}, {24, 30}, 6, 0.1f, table, blocks2));

      const auto x = random_coords(500, 10, 3), y = random_coords(500, 9, 4),
                 z = random_coords(500, 7, 5);
      const int blocks3 = blocks_for(x.size(), width * width * width, 7 * 9 * 10);
      EXPECT_SAME_BITS(density_3d(x, y, z, {7, 9, 10}, 5, width).w,
                       reference::density(x, y, z, {7, 9, 10}, 5, 0.1f, table, blocks3));
    }
  }
  // Clusters, one per block, so that blocks reach different tiles and some tiles none.
  {
    ThreadCount three(3);
    std::vector<float> kx, ky;
    std::mt19937 rng(8);
    std::normal_distribution<float> spread(0.0f, 2.0f);
    for (float centre : {-40.0f, 10.0f, 45.0f})
      for (int s = 0; s < 3000; ++s) {
        kx.push_back(centre + spread(rng));
        ky.push_back(-centre / 2 + spread(rng));
      }
    ASSERT_EQ(blocks_for(kx.size(), 16, 64 * 100), 3);
    EXPECT_SAME_BITS(
        density_2d(kx, ky, {64, 100}, 4).w,
        reference::density(kx, ky, {}, {64, 100}, 4, 0.1f, reference::table(4, 1024), 3));
  }
  // An axis shorter than the kernel takes the general path.
  const auto kx = random_coords(100, 3, 6), ky = random_coords(100, 16, 7);
  ThreadCount scope(2);
  EXPECT_SAME_BITS(density_2d(kx, ky, {3, 16}, 4).w,
                   reference::density(kx, ky, {}, {3, 16}, 4, 0.1f, reference::table(4, 1024),
                                      blocks_for(100, 16, 48)));
}

TEST(EstimateDensity, InterruptionEndsTheLineAndPropagates) {
  std::ostringstream out;
  Weights w(1);
  const float k = 0;
  int calls = 0;
  recon::DensityProgress progress{&out, [&] {
                                    if (++calls == 2)
                                      throw std::runtime_error("stop");
                                  }};
  EXPECT_THROW(
      recon::estimate_density_row_2d(w.data(), &k, &k, 1, {8, 8}, 10, 0.1f, 4, 1024, progress),
      std::runtime_error);
  const std::string printed = out.str();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\r'), 2);
  EXPECT_EQ(printed.back(), '\n');
}

TEST(EstimateDensity, OutputThatCannotRedrawGetsOneLineARecord) {
  std::ostringstream out;
  Weights w(1);
  const float k = 0;
  recon::estimate_density_row_2d(w.data(), &k, &k, 1, {64, 64}, 2, 0.1f, 4, 1024,
                                 {&out, {}, false});
  EXPECT_EQ(out.str(), "iteration: 1, average-error: 0.945521\n"
                       "iteration: 2, average-error: 0.940181\n");
}

TEST(EstimateDensity, RejectsInvalidArguments) {
  Weights w(1);
  const float k = 0;
  std::ostringstream out;
  auto run = [&](std::array<int, 2> shape, int iterations, int width, int size) {
    recon::estimate_density_row_2d(w.data(), &k, &k, 1, shape, iterations, 0.1f, width, size,
                                   {&out, {}});
  };
  EXPECT_THROW(run({8, 8}, 0, 4, 1024), std::invalid_argument);
  EXPECT_THROW(run({8, 8}, -3, 4, 1024), std::invalid_argument);
  EXPECT_THROW(run({8, 0}, 5, 4, 1024), std::invalid_argument);
  EXPECT_THROW(run({8, 8}, 5, 1, 1024), std::invalid_argument);
  EXPECT_THROW(run({8, 8}, 5, 4, -1), std::invalid_argument);
  EXPECT_THROW(run({65536, 32768}, 5, 4, 1024), std::invalid_argument);
  EXPECT_EQ(out.str(), "") << "rejected before any work";
}

} // namespace
