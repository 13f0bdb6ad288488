// The phase point set against the analytic voxel integral: the average over a voxel of
// exp(2 pi i k . r) is the product of sinc(k_a) over the axes. Along the twist the set's phases
// are equally spaced, so every coherence order below the phase count sums to zero, which is
// the voxel integral to within the small product of sincs a twist of a turn or more leaves;
// across it, the extent samples give the voxel's encoding the midpoint rule's sum.
#include "intravoxel/twist_phase_points.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace vortiq::testing {
namespace {

constexpr double pi = 3.14159265358979323846;

double sinc(double k) { return k == 0 ? 1.0 : std::sin(pi * k) / (pi * k); }

// The set's average of exp(2 pi i k . r), in double precision over its float offsets.
std::complex<double> average(const SubvoxelPoints &points, const std::array<double, 3> &k) {
  std::complex<double> sum = 0;
  for (const auto &r : points)
    sum += std::polar(1.0, 2 * pi * (k[0] * r[0] + k[1] * r[1] + k[2] * r[2]));
  return sum / static_cast<double>(points.size());
}

double voxel_integral(const std::array<double, 3> &k) {
  return sinc(k[0]) * sinc(k[1]) * sinc(k[2]);
}

TEST(TwistPhasePoints, CoherenceOrdersBelowThePhaseCountAverageAsOverTheVoxel) {
  struct Case {
    const char *name;
    std::array<double, 3> turns;
    std::int32_t phases;
    std::size_t count;
    double integral_bound; // of |voxel integral| over the orders below the phase count
  };
  const Case cases[] = {
      {"2D gradient echo: x read-out and z spoiler (gre.seq)", {1.25, 0, 6.03}, 16, 32, 1e-3},
      {"z spoiler of the opposite sign", {1.25, 0, -6.03}, 32, 64, 1e-3},
      {"3D: spoiled along y and z", {0, 2.3, -4.7}, 16, 32, 1e-2},
      {"one axis, whole turns", {3, 0, 0}, 8, 8, 1e-12},
      {"all three axes", {1.5, -1.2, 2.2}, 8, 32, 1e-2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SubvoxelPoints points = twist_phase_points(c.turns, c.phases, 2, 1e-3);
    ASSERT_EQ(points.size(), c.count);
    for (const auto &r : points)
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(r[a], -0.5f);
        EXPECT_LT(r[a], 0.5f);
        if (std::abs(c.turns[a]) < 1e-3) {
          EXPECT_EQ(r[a], 0.0f) << "an untwisted axis stays at the centre";
        }
      }
    for (int m = 1; m < c.phases; ++m) {
      const std::array<double, 3> k{m * c.turns[0], m * c.turns[1], m * c.turns[2]};
      const double exact = voxel_integral(k);
      EXPECT_LE(std::abs(exact), c.integral_bound) << "order " << m;
      // float offsets: phase errors of a few 1e-7 turns times the order
      EXPECT_NEAR(std::abs(average(points, k) - exact), std::abs(exact), 1e-5) << "order " << m;
    }
    // Order `phases` comes back whole: the set's limit, as s per turn is a product grid's.
    const std::array<double, 3> k{c.phases * c.turns[0], c.phases * c.turns[1],
                                  c.phases * c.turns[2]};
    EXPECT_NEAR(std::abs(average(points, k)), 1.0, 1e-4);
  }
}

// Across the twist the voxel keeps its extent: the encoding a read-out winds across a voxel (at
// most half a turn) averages as over the two extent samples, cos(pi k / 2), against the voxel's
// sinc(k); along the solved axis the points spread over the voxel, so a slow variation there
// (a slice profile) averages close to the integral.
TEST(TwistPhasePoints, TheVoxelKeepsItsExtentAcrossAndAlongTheTwist) {
  const std::array<double, 3> turns{1.25, 0, 6.03};
  const SubvoxelPoints points = twist_phase_points(turns, 16, 2, 1e-3);
  for (const double k : {0.1, 0.25, 0.5}) {
    SCOPED_TRACE(k);
    const std::complex<double> across = average(points, {k, 0, 0});
    EXPECT_NEAR(across.real(), std::cos(pi * k / 2), 1e-6);
    EXPECT_NEAR(across.imag(), 0.0, 1e-6);
    EXPECT_LE(std::abs(across - sinc(k)), 0.071); // at k = 1/2: cos(pi / 4) - 2 / pi
    EXPECT_NEAR(std::abs(average(points, {0, 0, k}) - sinc(k)), 0.0, 0.02);
  }
}

TEST(TwistPhasePoints, NoSetBelowATurnOrWithoutPhases) {
  EXPECT_TRUE(twist_phase_points({0.9, 0, 0.5}, 16, 2, 1e-3).empty());
  EXPECT_TRUE(twist_phase_points({0, 0, 0}, 16, 2, 1e-3).empty());
  EXPECT_TRUE(twist_phase_points({2, 0, 0}, 0, 2, 1e-3).empty());
  EXPECT_EQ(twist_phase_points({0, -1, 0}, 4, 2, 1e-3).size(), 4u);
}

} // namespace
} // namespace vortiq::testing
