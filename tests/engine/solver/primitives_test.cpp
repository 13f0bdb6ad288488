// The 8-lane primitives on the portable lanes (bit-identical to the AVX2 lanes, which the
// accuracy tests check on whole runs) against the library's float64 functions.
#include "solver/lanes_portable.hpp"
#include "solver/primitives.hpp"

#include <gtest/gtest.h>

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

// A zero field rotates by nothing: M is multiplied by vcos(1e-16) = 1 and by h / h, which
// rounds to within one unit in the last place.
TEST(Primitives, ZeroFieldLeavesTheMagnetisationUnchanged) {
  Spin m = spin(0.3f, -0.4f, 0.5f);
  rotate_rf<L>(m.x, m.y, m.z, lanes_of(0), lanes_of(0.2f), lanes_of(0));
  EXPECT_NEAR(m.x.v[0], 0.3f, 0.3f * 1.2e-7f);
  EXPECT_NEAR(m.y.v[0], -0.4f, 0.4f * 1.2e-7f);
  EXPECT_NEAR(m.z.v[0], 0.5f, 0.5f * 1.2e-7f);
}

// A 90 degree pulse over 3 ms on a 1 us raster, slightly off resonance: 3000 equal small
// rotations. The rounded rotation matrix is the same for every sample, so its deviation from
// orthogonality (about 2 units in the last place, 1.2e-7) adds up linearly: at most
// 3000 x 1.2e-7 = 3.6e-4 (measured up to 2.8e-4). The old sine polynomial (cos 0 = 1.0000036)
// grew |M| by 1% over the same pulse.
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
    EXPECT_NEAR(length, 1.0, 5e-4) << "lane " << i;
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
