// The engine against the float64 reference solver (reference_solver.cpp) on the same compiled
// timelines and isochromat sets.
//
// Tolerance. Errors are measured relative to the largest signal a channel can hold, the sum of
// gain x m0 over all isochromats, because cancellation between isochromats (gradient encoding,
// dephasing) can make a sample far smaller than the error of its terms. Per isochromat the
// engine works in float32 (unit roundoff u = 6e-8): every rotation or relaxation step rounds
// |M| and its angle a few times (about 4u), phases carry an argument error of about u x |phase|
// (below 100 rad here: 6e-6 rad), and the sums over 256 isochromats are float32 sums whose
// rounding averages out (relative ~u x sqrt(256) = 1e-6). Independent roundings add like a
// random walk: the largest case, the gradient echo with 16 x 16 RF steps and 16 x 70 read-out
// steps, comes to about 4u x sqrt(256 + 1120) ~ 1e-6 x 2, as measured (all cases lie between
// 7e-8 and 1.6e-6). The tolerance 1e-5 is five times that estimate; a fault of the size of the
// old sine polynomial's cos 0 = 1.0000036 already gives 1.6e-5 to 4.8e-5 in these cases, and
// a wrong sign, a missed ramp or a dropped sample gives 1e-3 or more.

#include "engine_run.hpp"
#include "reference_solver.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/work_split.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vortiq::testing {
namespace {

constexpr double tolerance = 1e-5;

double relative_error(const IsochromatSet &set, std::shared_ptr<const CompiledSequence> seq) {
  return reference_error(set, std::move(seq));
}

TEST(Accuracy, FidWithOffResonance) {
  const IsochromatSet set = spread_isochromats(1000, 1, 1);
  SequenceBuilder b;
  b.hard_pulse(0, pi / 2, 100, 10).adc(200, 200, 10);
  EXPECT_LT(relative_error(set, b.build()), tolerance);
}

TEST(Accuracy, SpinEchoTwoChannels) {
  const IsochromatSet set = spread_isochromats(700, 2, 2);
  SequenceBuilder b;
  b.hard_pulse(0, pi / 2, 100, 10)
      .hard_pulse(5000, pi, 200, 20, pi / 2)
      .adc(10050 - 32 * 20, 64, 20, 0.3, 0.5, 2.0);
  EXPECT_LT(relative_error(set, b.build()), tolerance);
}

// Windows of every length class: constant gradients (plateau) and arbitrary ones (a ramp
// running through the window), each after the first RF pulse and a free interval.
class WindowLength : public ::testing::TestWithParam<int> {};

TEST_P(WindowLength, ConstantAndArbitraryGradients) {
  const int points = GetParam();
  const IsochromatSet set = spread_isochromats(512, 2, 3);
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).axis("y", 0, 1, 0);
  const double dwell = 4, window = points * dwell;
  b.hard_pulse(0, pi / 3, 80, 8).grad("x", 100, 2.0, 50).adc(300, points, dwell);
  const double t2 = 300 + window + 100;
  b.grad("y", t2 + 2, 1.5, window / 2 + 1).adc(t2, points, dwell, -0.4, 1.25);
  EXPECT_LT(relative_error(set, b.build()), tolerance);
}

INSTANTIATE_TEST_SUITE_P(Accuracy, WindowLength, ::testing::Values(1, 20, 64, 65, 200));

// Windows longer than the acquisition kernels' pass of samples, the last pass ending in a tail
// group, for both gradient classes, against the reference.
TEST(Accuracy, WindowsLongerThanOnePass) {
  const int points = 2 * static_cast<int>(acquisition_pass_samples) + 7 * 64 + 32;
  const IsochromatSet set = spread_isochromats(256, 1, 5);
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).axis("y", 0, 1, 0);
  const double dwell = 0.5, window = points * dwell;
  b.hard_pulse(0, pi / 3, 80, 8).grad("x", 100, 0.4, 50).adc(300, points, dwell);
  const double t2 = 300 + window + 100;
  b.grad("y", t2 + 2, 0.2, window / 2 + 1).adc(t2, points, dwell, -0.4, 1.25);
  EXPECT_LT(relative_error(set, b.build()), tolerance);
}

TEST(Accuracy, CartesianGradientEchoWithRampsTwoChannels) {
  const IsochromatSet set = spread_isochromats(1024, 2, 4);
  GradientEcho g;
  g.lines = 16;
  g.columns = 70; // one full 64-sample block and a tail of 6
  g.tr = 8000;
  g.flip = pi / 6;
  g.adc_on_ramps = true;
  SequenceBuilder b;
  add_gradient_echo(b, g);
  EXPECT_LT(relative_error(set, b.build()), tolerance);
}

TEST(Accuracy, SubVoxelPhantomFromMapFiles) {
  TempDir dir;
  const int n = 8;
  std::vector<float> pd(n * n), t1(n * n), t2(n * n), b0(n * n);
  for (int i = 0; i < n * n; ++i) {
    pd[i] = static_cast<float>((i * 7) % 5);
    t1[i] = 400.0f + 30.0f * static_cast<float>(i % 11);
    t2[i] = 40.0f + 5.0f * static_cast<float>(i % 7);
    b0[i] = static_cast<float>((i % 9) * 10 - 40);
  }
  Phantom phantom;
  phantom.dim = {n, n, 1};
  phantom.subvoxel_dim = {2, 3, 1};
  phantom.actual_dim = {200, 200, 5};
  const std::pair<MapFile *, const std::vector<float> *> maps[] = {
      {&phantom.pd, &pd}, {&phantom.t1, &t1}, {&phantom.t2, &t2}, {&phantom.b0, &b0}};
  int index = 0;
  for (auto [map, values] : maps) {
    map->fileName = dir.file("map" + std::to_string(index++) + ".raw");
    write_floats(map->fileName, *values);
  }
  const IsochromatSet set = build_isochromat_set(phantom);
  GradientEcho g;
  g.lines = 8;
  g.columns = 8;
  g.fov_mm = 200;
  g.tr = 1500;
  g.flip = pi / 4;
  SequenceBuilder b;
  add_gradient_echo(b, g);
  EXPECT_LT(relative_error(set, b.build()), tolerance);
}

// The AVX2 build and the portable build do the same operations lane by lane: identical bits.
TEST(Accuracy, AvxAndPortableBuildsAgreeBitwise) {
  if (avx2_kernel_path() == nullptr)
    GTEST_SKIP() << "processor without AVX2/FMA";
  const IsochromatSet set = spread_isochromats(768, 2, 5);
  GradientEcho g;
  g.lines = 4;
  g.columns = 75;
  g.tr = 3000;
  g.flip = pi / 5;
  g.adc_on_ramps = true;
  SequenceBuilder b;
  add_gradient_echo(b, g);
  b.grad("x", 4 * 3000 + 10, 1.0).adc(4 * 3000 + 20, 75, 7); // a constant-gradient window
  const auto seq = b.build();
  const EngineRun fast = run_engine(set, seq, {.kernel_path = avx2_kernel_path()});
  const EngineRun plain = run_engine(set, seq, {.kernel_path = &portable_kernel_path()});
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(fast.solver->signals[c].size(), plain.solver->signals[c].size());
    for (std::size_t k = 0; k < fast.solver->signals[c].size(); ++k)
      ASSERT_EQ(fast.solver->signals[c][k], plain.solver->signals[c][k]) << c << " " << k;
  }
  for (std::size_t i = 0; i < set.size(); ++i) {
    ASSERT_EQ(fast.solver->set.mx[i], plain.solver->set.mx[i]) << i;
    ASSERT_EQ(fast.solver->set.my[i], plain.solver->set.my[i]) << i;
    ASSERT_EQ(fast.solver->set.mz[i], plain.solver->set.mz[i]) << i;
  }
}

// Chunks of a fixed size, handed out dynamically and summed in chunk order: the same bits on
// any number of threads. 300 blocks of isochromats make two blocks a chunk (so a chunk sums
// more than one block) and a 2500-sample window takes three passes of the accumulators.
TEST(Accuracy, SignalsDoNotDependOnTheThreadCount) {
  const IsochromatSet set = spread_isochromats(300 * 256, 2, 11);
  GradientEcho g;
  g.lines = 2;
  g.columns = 40;
  g.tr = 2000;
  g.adc_on_ramps = true;
  SequenceBuilder b;
  add_gradient_echo(b, g);
  b.grad("x", 2 * 2000 + 10, 0.5).adc(2 * 2000 + 20, 2500, 2); // a long constant window
  const auto seq = b.build();
  std::vector<EngineRun> runs;
  for (const int threads : {1, 2, 3, 7, 0}) // 0: the default, all cores
    runs.push_back(run_engine(set, seq, {.threads = threads}));
  for (std::size_t r = 1; r < runs.size(); ++r)
    for (std::size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(runs[r].solver->signals[c].size(), 80u + 2500u);
      for (std::size_t k = 0; k < runs[0].solver->signals[c].size(); ++k)
        ASSERT_EQ(runs[r].solver->signals[c][k], runs[0].solver->signals[c][k])
            << "run " << r << " channel " << c << " sample " << k;
    }
}

} // namespace
} // namespace vortiq::testing
