#include "recon/kaiser_bessel.hpp"

#include "reference.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

namespace {

using recon::build_kaiser_bessel_table;
using recon::kernel_weight;

// I0 by its power series, in double: sum over k of ((x/2)^k / k!)^2.
double bessel_i0(double x) {
  double term = 1.0, sum = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / 2) / k;
    sum += term * term;
  }
  return sum;
}

TEST(KaiserBesselTable, WorkedValuesForWidthFour) {
  const auto t = build_kaiser_bessel_table(4, 1024);
  ASSERT_EQ(t.values.size(), 1025u);
  EXPECT_EQ(t.scale, 512.0f);
  EXPECT_EQ(t.values[0], 0.25f);
  EXPECT_EQ(t.values[1024], 0.0f);
  EXPECT_EQ(kernel_weight(t, 1.0f), t.values[512]);
  EXPECT_NEAR(t.values[512], 0.124769f, 1e-6);
  EXPECT_EQ(kernel_weight(t, 0.5f), t.values[256]);
  EXPECT_NEAR(t.values[256], 0.211811f, 1e-6);
  EXPECT_EQ(kernel_weight(t, 2.0f), 0.0f);
  EXPECT_EQ(kernel_weight(t, 1.9f), t.values[973]);
  EXPECT_NEAR(t.values[973], 0.009196f, 1e-6);

  const auto t2 = build_kaiser_bessel_table(2, 1024);
  EXPECT_EQ(t2.scale, 1024.0f);
  EXPECT_EQ(t2.values[0], 0.5f);
}

TEST(KaiserBesselTable, MatchesLiteralOrderAndDoubleFormulaForEveryWidth) {
  const double beta[] = {0, 0, 2.3934, 4.2054, 5.7567, 7.4302};
  for (int width = 2; width <= 5; ++width)
    for (int size : {1, 7, 1024}) {
      const auto t = build_kaiser_bessel_table(width, size);
      const auto ref = reference::table(width, size);
      ASSERT_EQ(t.values, ref.values) << "width " << width << " size " << size;
      EXPECT_EQ(t.scale, ref.scale);
      for (int j = 0; j < size; ++j) {
        const double u = double(j) / size;
        const double exact =
            bessel_i0(beta[width] * std::sqrt(1 - u * u)) / (width * bessel_i0(beta[width]));
        // u and the square root carry single-precision rounding (~1e-7 relative); the Bessel
        // function amplifies a relative change of its argument by at most beta * I1/I0 < 8.
        EXPECT_NEAR(t.values[j], exact, 2e-6 * exact) << "width " << width << " j " << j;
      }
    }
}

TEST(KaiserBesselTable, RejectsUndefinedWidthsAndSizes) {
  for (int width : {-1, 0, 1, 6})
    EXPECT_THROW(build_kaiser_bessel_table(width, 1024), std::invalid_argument) << width;
  for (int size : {0, -5})
    EXPECT_THROW(build_kaiser_bessel_table(4, size), std::invalid_argument) << size;
}

TEST(KernelWeight, SymmetricAndZeroBeyondTheTableForAnyDistance) {
  const auto t = build_kaiser_bessel_table(3, 1024);
  const auto ref = reference::table(3, 1024);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  for (int i = 0; i < 10000; ++i) {
    const float x = d(rng);
    EXPECT_EQ(kernel_weight(t, x), kernel_weight(t, -x));
    EXPECT_EQ(kernel_weight(t, x), reference::weight(ref, x));
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (float far : {1.5f, 4.0f, 1e6f, 3e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(kernel_weight(t, far), 0.0f) << far;
}

// The inner loops round by adding the float below 0.5 and truncating; it must agree with
// std::round (halves away from zero) on every non-negative float, in particular next to
// half-integers and where the float spacing reaches 0.5 and 1.
TEST(KernelWeight, RoundingMatchesHalfAwayFromZero) {
  auto check = [](float a) {
    ASSERT_EQ(recon::round_half_away(a), static_cast<std::uint64_t>(std::round(a))) << a;
  };
  for (int k = 0; k < 70000; ++k) {
    const float half = k + 0.5f;
    check(half);
    check(std::nextafter(half, 0.0f));
    check(std::nextafter(half, 1e30f));
  }
  for (float big = 0x1p21f; big <= 0x1p40f; big *= 2)
    for (float a : {big, big + 0.5f, big - 0.5f, std::nextafter(big, 0.0f)})
      check(a);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> any(0.0f, 5000.0f);
  for (int i = 0; i < 200000; ++i)
    check(any(rng));
}

TEST(KaiserBesselImage, CentredSeparableProducts) {
  const auto t = build_kaiser_bessel_table(4, 1024);
  std::vector<float> image(16);
  recon::kaiser_bessel_image_2d(image.data(), {4, 4}, t);
  EXPECT_EQ(image[2 * 4 + 2], 0.0625f);
  EXPECT_EQ(image[0], 0.0f);
  EXPECT_EQ(image[2 * 4 + 3], 0.25f * kernel_weight(t, 1.0f));

  std::vector<float> odd(5 * 6);
  recon::kaiser_bessel_image_2d(odd.data(), {5, 6}, t);
  EXPECT_EQ(odd[2 * 6 + 3], 0.0625f); // centre (5/2, 6/2)
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 6; ++j)
      EXPECT_EQ(odd[i * 6 + j], kernel_weight(t, float(j - 3)) * kernel_weight(t, float(i - 2)));

  const std::array<int, 3> shape{3, 4, 5};
  std::vector<float> cube(60);
  recon::kaiser_bessel_image_3d(cube.data(), shape, t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 5; ++k)
        EXPECT_EQ(cube[(i * 4 + j) * 5 + k],
                  (kernel_weight(t, float(j - 2)) * kernel_weight(t, float(i - 1))) *
                      kernel_weight(t, float(k - 2)));
}

} // namespace
