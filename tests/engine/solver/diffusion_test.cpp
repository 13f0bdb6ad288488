// Diffusing isochromats against the analytic results: a pulsed-gradient spin echo attenuates the
// echo by exp(-b D) (Stejskal and Tanner), a tensor by exp(-b g^T D g) along each direction, with
// b from an independent float64 integral of the trapezoids; a sequence without gradients takes no
// step and gives the still phantom's bits; the steps do not depend on the thread count.
#include "diffusion/diffusion_maps.hpp"
#include "engine_run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace vortiq::testing {
namespace {

constexpr double per_mm = 2e-6 * pi * gyromagnetic_ratio; // phase per unit moment per mm

// `count` isochromats at the centre, no relaxation to speak of, each diffusing with the tensor
// `d` (mm^2/s: xx, yy, zz, xy, xz, yz) under `seed`.
IsochromatSet diffusing_set(std::size_t count, const Tensor &d, std::uint64_t seed = 1) {
  IsochromatSet set = make_isochromats(count, 1, [](std::size_t, IsochromatSet &s) { (void)s; });
  for (std::size_t i = 0; i < set.size(); ++i)
    set.t1_rate[i] = set.t2_rate[i] = -1e-12f;
  Tensor scaled{};
  for (std::size_t c = 0; c < scaled.size(); ++c)
    scaled[c] = 2e-6 * per_mm * per_mm * d[c];
  const StepFactor l = semidefinite_factor(scaled);
  for (std::size_t e = 0; e < l.size(); ++e) {
    FloatArray factor(set.size(), 0.0f);
    for (std::size_t i = 0; i < count; ++i)
      factor[i] = static_cast<float>(l[e]);
    set.motion.diffusion.push_back(std::move(factor));
  }
  set.motion.seed = seed;
  set.motion.x.assign(set.gx.begin(), set.gx.end());
  set.motion.y.assign(set.gy.begin(), set.gy.end());
  set.motion.z.assign(set.gz.begin(), set.gz.end());
  return set;
}

// A pulsed-gradient spin echo: 90 degrees at 0 (100 us), a trapezoid of amplitude g along
// `direction` (rise 500 us, plateau 10 ms) at 300 us, the 180 degree pulse centred at TE/2, the
// same trapezoid Delta = 30 ms after the first, one sample at TE = 50 ms.
struct Pgse {
  double g = 0, rise = 500, plateau = 10000, first = 300, delta = 30000, te = 50000;
  std::array<double, 3> direction{1, 0, 0};

  std::shared_ptr<const CompiledSequence> sequence() const {
    SequenceBuilder b;
    b.axis("d", direction[0], direction[1], direction[2]);
    b.hard_pulse(0, pi / 2, 100, 10);
    for (double start : {first, first + delta})
      b.grad("d", start, g, rise).grad("d", start + rise + plateau, 0, rise);
    b.hard_pulse(50 + te / 2 - 100, pi, 200, 20, pi / 2);
    b.adc(50 + te, 1, 10);
    return b.build();
  }
  // b in s/mm^2 by the midpoint rule on 0.1 us over the whole echo, in float64: the integral of
  // F(t)^2, F the dephasing moment (radians per mm) since the excitation's centre, its sign turned
  // by the refocusing pulse.
  double b_value() const {
    const auto amplitude = [&](double t) {
      double a = 0;
      for (double start : {first, first + delta}) {
        const double u = t - start;
        if (u > 0 && u < rise)
          a += g * u / rise;
        else if (u >= rise && u <= rise + plateau)
          a += g;
        else if (u > rise + plateau && u < 2 * rise + plateau)
          a += g * (2 * rise + plateau - u) / rise;
      }
      return a;
    };
    const double h = 0.1, refocus = 50 + te / 2;
    double f = 0, b = 0;
    for (double t = 50 + h / 2; t < 50 + te; t += h) {
      if (t > refocus && t - h <= refocus)
        f = -f;
      f += per_mm * amplitude(t) * h;
      b += f * f * h * 1e-6;
    }
    return b;
  }
};

double echo(const IsochromatSet &set, const Pgse &p, const RunOptions &options = {}) {
  return std::abs(run_engine(set, p.sequence(), options).solver->signals[0].at(0));
}

// The standard error of the mean of cos(phi) over n isochromats, relative to its mean
// exp(-s / 2), for Gaussian phases of variance s = 2 b D: var cos = (1 + e^-2s) / 2 - e^-s.
double relative_noise(double attenuation, std::size_t n) {
  const double e = attenuation;
  return std::sqrt((1 + e * e * e * e) / 2 - e * e) / e / std::sqrt(static_cast<double>(n));
}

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
