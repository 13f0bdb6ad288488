// The 8-lane primitives on the portable lanes (bit-identical to the AVX2 lanes, which the
// accuracy tests check on whole runs) against the library's float64 functions.
#include "solver/lanes_portable.hpp"
#include "solver/rf_rotation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace vortiq::lanes {
namespace {

using L = portable::Lanes;
using F = L::F;

F lanes_of(float a) { return L::set1(a); }

TEST(Primitives, SineAndCosineAreAccurateAndExactAtTheAxes) {
  EXPECT_EQ(vcos<L>(lanes_of(0.0f)).v[0], 1.0f);
  EXPECT_EQ(vsin<L>(lanes_of(1.57079637f)).v[0], 1.0f);
  EXPECT_EQ(vsin<L>(lanes_of(0.0f)).v[0], 0.0f);
  // Bound, for |x| < 2 pi: the argument reduction rounds x / 2 pi and, for negative x, its
  // fraction of a turn, each by up to 6e-8 turns (3.7e-7 rad); the fit adds 3e-8 and the
  // result's rounding 6e-8: 8.5e-7 in all. The old polynomial was off by 3.6e-6.
  double worst = 0;
  for (int i = -20000; i <= 20000; ++i) {
    const float x = static_cast<float>(i) * 3.1e-4f;
    worst = std::max(worst, std::abs(vsin<L>(lanes_of(x)).v[0] - std::sin(double(x))));
    worst = std::max(worst, std::abs(vcos<L>(lanes_of(x)).v[0] - std::cos(double(x))));
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(Primitives, ExponentialMatchesTheDesignedPolynomial) {
  EXPECT_EQ(vexp<L>(lanes_of(0.0f)).v[0], 0.999999881f);
  // Relative error: 1.2e-7 from the polynomial and, for large |x|, the rounding of x log2 e
  // (6e-8 relative of up to 29 turns of the exponent: 1.2e-6 at x = -20).
  double worst = 0;
  for (int i = 0; i <= 20000; ++i) {
    const float x = -static_cast<float>(i) * 1e-3f;
    worst = std::max(worst, std::abs(vexp<L>(lanes_of(x)).v[0] / std::exp(double(x)) - 1));
  }
  EXPECT_LT(worst, 1.5e-6);
  const float tiny = vexp<L>(lanes_of(-100.0f)).v[0]; // exponent clamped at 2^-126
  EXPECT_GT(tiny, 1.1e-38f);
  EXPECT_LT(tiny, 2.4e-38f);
  EXPECT_TRUE(std::isnan(vexp<L>(lanes_of(NAN)).v[0]));
}

// e^x - 1 against the library's expm1: relative error 1.5e-7 where the reduction leaves
// n = 0 (|x| < 0.35: the degree-7 polynomial's 1.5e-8 plus about two roundings); beyond, the
// error of vexp, 1.5e-7 of e^x (up to 1.2e-6 at x = -20 from rounding x log2 e), plus the
// final rounding of a result near -1 (6e-8).
TEST(Primitives, ExpMinusOneKeepsFactorsNearOneExact) {
  struct Case {
    float x;
    double tolerance; // relative to expm1(x) for |x| < 0.35, else absolute
  };
  const Case cases[] = {{-1e-12f, 1.5e-7}, {-2.5e-7f, 1.5e-7}, {-1e-3f, 1.5e-7}, {0.3f, 1.5e-7},
                        {-0.34f, 1.5e-7},  {-0.36f, 2e-7},     {-1.0f, 2e-7},    {-5.0f, 1e-7},
                        {-20.0f, 1e-7},    {2.0f, 2e-6},       {10.0f, 5e3}};
  for (const Case &c : cases) {
    const double exact = std::expm1(double(c.x)), got = vexpm1<L>(lanes_of(c.x)).v[0];
    const double error = std::abs(c.x) < 0.35f ? std::abs(got / exact - 1) : std::abs(got - exact);
    EXPECT_LT(error, c.tolerance) << "x = " << c.x;
  }
  // The sweep of the exponential's test: as a factor E = 1 + vexpm1, within 1.5e-6 of e^x
  // relative (vexp's bound) plus the rounding of a result near -1.
  double worst = 0;
  for (int i = 0; i <= 20000; ++i) {
    const float x = -static_cast<float>(i) * 1e-3f;
    const double error = std::abs(vexpm1<L>(lanes_of(x)).v[0] - std::expm1(double(x)));
    worst = std::max(worst, error / (1.5e-6 * std::exp(double(x)) + 6e-8));
  }
  EXPECT_LT(worst, 1.0);
  // Exact values: no relaxation over a zero interval, full relaxation far out, no overflow.
  EXPECT_EQ(vexpm1<L>(lanes_of(0.0f)).v[0], 0.0f);
  EXPECT_EQ(vexpm1<L>(lanes_of(-100.0f)).v[0], -1.0f);
  EXPECT_EQ(vexpm1<L>(lanes_of(-1e30f)).v[0], -1.0f);
  EXPECT_TRUE(std::isfinite(vexpm1<L>(lanes_of(1e30f)).v[0]));
  EXPECT_TRUE(std::isnan(vexpm1<L>(lanes_of(NAN)).v[0]));
}

// Sine and cosine from one reduction. Bounds for |x| < 2 pi: the rounding of x / 2 pi (up to
// 6e-8 turns, 3.8e-7 rad) and the float of 1 / 2 pi (4e-8 relative, 2.5e-7 rad at 2 pi), plus
// the polynomials and the results' rounding (6e-8): 7e-7. The pair's length is off by the
// results' rounding only, 2 x 0.7 x (6e-8 + 6e-8) = 1.7e-7 at most, against 5.9e-7 for vsin and
// vcos, whose arguments are rounded separately. vsincos_precise forms x / 2 pi exactly, so its
// error stays at 1.5e-7 for large arguments, where vsincos's grows with |x|.
TEST(Primitives, SineAndCosineShareOneReduction) {
  double worst = 0, length = 0, small = 0, precise = 0;
  for (int i = -20000; i <= 20000; ++i) {
    const float x = static_cast<float>(i) * 3.1e-4f;
    const SinCos<L> t = vsincos<L>(lanes_of(x));
    const float s = t.s.v[0], c = t.c.v[0];
    worst = std::max({worst, std::abs(s - std::sin(double(x))), std::abs(c - std::cos(double(x)))});
    length = std::max(length, std::abs(double(s) * s + double(c) * c - 1));
    EXPECT_EQ(vsincos<L>(lanes_of(-x)).s.v[0], -s); // odd and even, exactly
    EXPECT_EQ(vsincos<L>(lanes_of(-x)).c.v[0], c);
    const float tiny = static_cast<float>(std::abs(i) + 1) * 5e-8f; // 5e-8 to 1e-3 rad
    small =
        std::max(small, std::abs(vsincos<L>(lanes_of(tiny)).s.v[0] / std::sin(double(tiny)) - 1));
    const float large = x * 317.0f; // up to 2000 rad
    const SinCos<L> p = vsincos_precise<L>(lanes_of(large));
    precise = std::max({precise, std::abs(p.s.v[0] - std::sin(double(large))),
                        std::abs(p.c.v[0] - std::cos(double(large)))});
  }
  EXPECT_LT(worst, 7e-7);
  EXPECT_LT(length, 2e-7);
  EXPECT_LT(small, 1.5e-7); // small angles keep their scale
  EXPECT_LT(precise, 1.5e-7);
  // Exact at the axes.
  EXPECT_EQ(vsincos<L>(lanes_of(0.0f)).s.v[0], 0.0f);
  EXPECT_EQ(vsincos<L>(lanes_of(0.0f)).c.v[0], 1.0f);
  EXPECT_EQ(vsincos<L>(lanes_of(1.57079637f)).s.v[0], 1.0f);
  EXPECT_EQ(vsincos<L>(lanes_of(1.57079637f)).c.v[0], 0.0f);
  EXPECT_TRUE(std::isnan(vsincos<L>(lanes_of(NAN)).s.v[0])); // a NaN map value stays visible
  EXPECT_TRUE(std::isnan(vsincos_precise<L>(lanes_of(NAN)).c.v[0]));
}

// two_sum and two_product lose nothing: the pair adds up to the exact sum or product, checked in
// double precision (where a product of two floats is exact).
TEST(Primitives, SplitSumsAndProductsAreExact) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  const auto draw = [&] { return std::ldexp(mantissa(rng), exponent(rng)); };
  for (int n = 0; n < 2000; ++n) {
    const float a = draw(), b = draw();
    const Split<L> s = two_sum<L>(lanes_of(a), lanes_of(b));
    ASSERT_EQ(double(s.hi.v[0]) + double(s.lo.v[0]), double(a) + double(b)) << a << " " << b;
    const Split<L> p = two_product<L>(lanes_of(a), lanes_of(b));
    ASSERT_EQ(double(p.hi.v[0]) + double(p.lo.v[0]), double(a) * double(b)) << a << " " << b;
  }
}

// The free precession keeps |(x, y)| to the rounding of its result, also for large angles and
// when the same rotation repeats as in a steady state: over 640 repetitions of one angle (the
// memory of CSF in balanced SSFP) the final roundings add like a random walk, about
// sqrt(640) x 6e-8 = 1.5e-6 at most (measured up to 1.2e-6), where rotate_z's length error of
// up to 2e-7 a rotation adds up (5e-5 measured for 0.3 rad). With decay the length follows
// E2^r to the same bound.
TEST(Primitives, FreePrecessionKeepsTheLength) {
  const float angles[] = {1e-6f, 0.3f, 2.5f, 19.0f, 120.0f, -57.0f, 1000.0f};
  const float decay = -1e-3f;                  // 4 ms of T2 = 4 s
  F x0 = lanes_of(0.6f), y0 = lanes_of(-0.3f); // a zero angle without decay: unchanged
  precess_and_decay<L>(x0, y0, lanes_of(0), lanes_of(0));
  EXPECT_EQ(x0.v[0], 0.6f);
  EXPECT_EQ(y0.v[0], -0.3f);
  const F e2_minus_1 = vexpm1<L>(lanes_of(decay));
  for (const bool decaying : {false, true})
    for (const float a : angles) {
      F x = lanes_of(0.6f), y = lanes_of(-0.3f);
      double worst = 0;
      for (int r = 1; r <= 640; ++r) {
        precess_and_decay<L>(x, y, lanes_of(a), decaying ? e2_minus_1 : lanes_of(0));
        const double expected = std::hypot(0.6, 0.3) * (decaying ? std::exp(r * double(decay)) : 1);
        worst =
            std::max(worst, std::abs(std::hypot(double(x.v[0]), double(y.v[0])) / expected - 1));
      }
      EXPECT_LT(worst, 3e-6) << "angle " << a << (decaying ? " with decay" : "");
    }
}

struct Spin {
  F x, y, z;
};
Spin spin(float x, float y, float z) { return {lanes_of(x), lanes_of(y), lanes_of(z)}; }

TEST(Primitives, RotationsFollowTheRightHandedConvention) {
  const float a = 0.7f;
  Spin m = spin(0, 0, 1); // hard pulse on resonance, phase 0: about +x
  rotate_rf<L>(m.x, m.y, m.z, lanes_of(a), lanes_of(0), lanes_of(0));
  EXPECT_NEAR(m.x.v[0], 0, 1e-7);
  EXPECT_NEAR(m.y.v[0], -std::sin(a), 2e-7);
  EXPECT_NEAR(m.z.v[0], std::cos(a), 2e-7);
  m = spin(0, 0, 1); // phase pi/2: about +y
  rotate_rf<L>(m.x, m.y, m.z, lanes_of(a), lanes_of(1.57079637f), lanes_of(0));
  EXPECT_NEAR(m.x.v[0], std::sin(a), 2e-7);
  EXPECT_NEAR(m.y.v[0], 0, 1e-7);
  EXPECT_NEAR(m.z.v[0], std::cos(a), 2e-7);
  m = spin(1, 0, 0); // free precession with a positive angle turns x towards y
  rotate_z<L>(m.x, m.y, lanes_of(a));
  EXPECT_NEAR(m.x.v[0], std::cos(a), 2e-7);
  EXPECT_NEAR(m.y.v[0], std::sin(a), 2e-7);
}

// A zero field rotates by nothing: K = R - I is exactly 0, so M + K M is M.
TEST(Primitives, ZeroFieldLeavesTheMagnetisationUnchanged) {
  Spin m = spin(0.3f, -0.4f, 0.5f);
  rotate_rf<L>(m.x, m.y, m.z, lanes_of(0), lanes_of(0.2f), lanes_of(0));
  EXPECT_EQ(m.x.v[0], 0.3f);
  EXPECT_EQ(m.y.v[0], -0.4f);
  EXPECT_EQ(m.z.v[0], 0.5f);
}

// A 90 degree pulse over 3 ms on a 1 us raster, slightly off resonance: 3000 equal small
// rotations. The rotation is applied as M + K M with K = R - I, whose entries carry sin th and
// 1 - cos th to their own precision, so only the rounding of each sum is left (up to 3e-8 per
// component); it differs from sample to sample and adds like a random walk: about
// sqrt(3000) x 3e-8 = 1.6e-6 (measured up to 8e-7). As a float matrix near the identity the
// same rotation changed |M| coherently by up to 3.6e-4 over the pulse, and the old sine
// polynomial (cos 0 = 1.0000036) by 1%.
TEST(Primitives, ManySmallRotationsKeepTheLengthOfM) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> off(-2e-5f, 2e-5f), phase(-3.1f, 3.1f);
  F wz, phi;
  for (int i = 0; i < 8; ++i) {
    wz.v[i] = off(rng);
    phi.v[i] = phase(rng);
  }
  const F w1 = lanes_of(1.5707964f / 3000);
  Spin m = spin(0, 0, 1);
  for (int s = 0; s < 3000; ++s)
    rotate_rf<L>(m.x, m.y, m.z, w1, phi, wz);
  for (int i = 0; i < 8; ++i) {
    const double length = std::sqrt(double(m.x.v[i]) * m.x.v[i] + double(m.y.v[i]) * m.y.v[i] +
                                    double(m.z.v[i]) * m.z.v[i]);
    EXPECT_NEAR(length, 1.0, 5e-6) << "lane " << i;
    EXPECT_NEAR(m.z.v[i], 0.0, 0.02) << "lane " << i; // flipped by about 90 degrees
  }
}

// The staged form used by the Bloch kernel computes exactly the same coefficients.
TEST(Primitives, StagedRotationsEqualSingleOnes) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  F w1[5], phi[5], wz[5];
  for (int s = 0; s < 5; ++s)
    for (int i = 0; i < 8; ++i) {
      w1[s].v[i] = 0.1f * u(rng);
      phi[s].v[i] = 3 * u(rng);
      wz[s].v[i] = 0.05f * u(rng);
    }
  RfRotation<L> staged[8];
  rf_rotations<L, 8>(w1, phi, wz, 5, staged);
  for (int s = 0; s < 5; ++s) {
    const RfRotation<L> one = rf_rotation<L>(w1[s], phi[s], wz[s]);
    for (int c = 0; c < 9; ++c)
      for (int i = 0; i < 8; ++i)
        ASSERT_EQ(one.c[c].v[i], staged[s].c[c].v[i]);
  }
}

} // namespace
} // namespace vortiq::lanes
