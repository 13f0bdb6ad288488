// Diffusing isochromats against the analytic results: a pulsed-gradient spin echo attenuates the
// echo by exp(-b D) (Stejskal and Tanner), a tensor by exp(-b g^T D g) along each direction, with
// b from an independent float64 integral of the trapezoids; a sequence without gradients takes no
// step and gives the still phantom's bits; the steps do not depend on the thread count.
#include "diffusion_cases.hpp"
#include "engine_run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace vortiq::testing {
namespace {

// Stejskal-Tanner along x, y and z at b up to 3000 s/mm^2 (bD up to 1, so that 2^18 isochromats
// hold the sampling noise to 0.35 %). The bound is four standard errors of the ensemble plus the
// walk's discretisation, whose error the midpoint rule keeps below 1e-3 of b (checked against
// the exact b: a step's cells are at most 250 us).
TEST(Diffusion, PulsedGradientSpinEchoFollowsStejskalTanner) {
  constexpr std::size_t n = 1 << 18;
  const struct {
    double g, b, diffusivity;
    std::array<double, 3> direction;
  } cases[] = {{69.2, 1000, 1e-3, {1, 0, 0}},
               {97.8, 2000, 0.5e-3, {0, 0, 1}},
               {119.8, 3000, 0.3e-3, {0, 1, 0}}};
  // Without gradients there is no step: one reference echo for every diffusivity.
  const double reference = echo(diffusing_set(n, {1e-3, 1e-3, 1e-3}), Pgse{});
  for (const auto &c : cases) {
    Pgse p;
    p.g = c.g;
    p.direction = c.direction;
    const double b = p.b_value();
    EXPECT_NEAR(b, c.b, 0.01 * c.b); // the table's b-values, from the trapezoids
    const IsochromatSet set = diffusing_set(n, {c.diffusivity, c.diffusivity, c.diffusivity});
    const double expected = std::exp(-b * c.diffusivity);
    EXPECT_NEAR(echo(set, p) / reference / expected, 1.0, 4 * relative_noise(expected, n) + 1e-3)
        << "b " << b << " D " << c.diffusivity;
  }
}

// A prolate tensor (1.7, 0.3, 0.3) x 1e-3 mm^2/s turned so that its long axis lies along
// (1, 1, 0)/sqrt 2: the echo along each direction g falls as exp(-b g^T D g), at b = 500 s/mm^2.
TEST(Diffusion, TensorAttenuatesAlongEachDirectionByItsQuadraticForm) {
  constexpr std::size_t n = 1 << 16;
  const double major = 1.7e-3, minor = 0.3e-3;
  const double along = (major + minor) / 2, across = (major - minor) / 2;
  const Tensor d{along, along, minor, across, 0, 0};
  const IsochromatSet set = diffusing_set(n, d, 7);
  const double r = std::sqrt(0.5);
  const std::array<double, 3> directions[] = {{1, 0, 0}, {0, 1, 0},  {0, 0, 1},
                                              {r, r, 0}, {r, -r, 0}, {r, 0, r}};
  Pgse still;
  const double reference = echo(set, still);
  for (const auto &g : directions) {
    Pgse p;
    p.g = 48.9; // b = 500 s/mm^2
    p.direction = g;
    const double b = p.b_value();
    const double form = g[0] * g[0] * d[0] + g[1] * g[1] * d[1] + g[2] * g[2] * d[2] +
                        2 * (g[0] * g[1] * d[3] + g[0] * g[2] * d[4] + g[1] * g[2] * d[5]);
    const double expected = std::exp(-b * form);
    EXPECT_NEAR(echo(set, p) / reference / expected, 1.0, 4 * relative_noise(expected, n) + 1e-3)
        << g[0] << " " << g[1] << " " << g[2] << ", b " << b;
  }
}

// Without a gradient no position enters a phase: the walk takes no step and the signal has the
// still phantom's bits (pulses, windows and long waits included).
TEST(Diffusion, NoGradientNoStepSameBitsAsStill) {
  SequenceBuilder b;
  b.hard_pulse(0, pi / 2, 100, 10).adc(1000, 64, 10).hard_pulse(20000, pi, 200, 20);
  b.adc(40000, 64, 10);
  const auto seq = b.build();
  IsochromatSet still = spread_isochromats(1000, 1, 3);
  IsochromatSet moving = still;
  IsochromatSet with = diffusing_set(1000, {3e-3, 3e-3, 3e-3});
  moving.motion.diffusion = std::move(with.motion.diffusion);
  moving.motion.x.assign(moving.gx.begin(), moving.gx.end());
  moving.motion.y.assign(moving.gy.begin(), moving.gy.end());
  moving.motion.z.assign(moving.gz.begin(), moving.gz.end());
  const EngineRun a = run_engine(still, seq), c = run_engine(moving, seq);
  ASSERT_EQ(a.solver->signals[0].size(), 128u);
  for (std::size_t s = 0; s < 128; ++s)
    EXPECT_EQ(a.solver->signals[0][s], c.solver->signals[0][s]) << s;
}

// The steps are keyed by isochromat and step, not by who computes them: the same bits on one
// thread and on four; another seed gives other steps.
TEST(Diffusion, StepsDependOnTheSeedNotOnTheThreads) {
  Pgse p;
  p.g = 20;
  const IsochromatSet set = diffusing_set(4096, {2e-3, 1e-3, 0.5e-3, 0.2e-3, 0, 0.1e-3}, 5);
  RunOptions one, four;
  one.threads = 1;
  four.threads = 4;
  const double single = echo(set, p, one);
  EXPECT_EQ(single, echo(set, p, four));
  const IsochromatSet other = diffusing_set(4096, {2e-3, 1e-3, 0.5e-3, 0.2e-3, 0, 0.1e-3}, 6);
  EXPECT_NE(single, echo(other, p, one));
}

} // namespace
} // namespace vortiq::testing
