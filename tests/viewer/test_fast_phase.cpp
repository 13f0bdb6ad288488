// The phase image's fast atan2 against the C library: bit-identical floats for ordinary
// values, special values and the awkward corners of the octant reduction.

#include "fast_phase.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kview {
namespace {

float library_phase(float re, float im) {
  return static_cast<float>(std::atan2(static_cast<double>(im), static_cast<double>(re)) * 1000.0);
}

void expect_identical_to_library(const std::vector<float> &re, const std::vector<float> &im) {
  std::vector<float> out(re.size());
  phase_milliradians(re.data(), im.data(), out.data(), re.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < re.size(); ++i) {
    const float expected = library_phase(re[i], im[i]);
    const bool same = std::memcmp(&out[i], &expected, sizeof(float)) == 0;
    if (!same && mismatches++ < 5)
      ADD_FAILURE() << "atan2(" << im[i] << ", " << re[i] << "): " << out[i] << " vs " << expected;
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(FastPhase, RandomValuesOfEveryScaleMatchTheLibrary) {
  std::mt19937 gen(7);
  std::normal_distribution<float> normal;
  std::uniform_int_distribution<int> exponent(-140, 120);
  std::vector<float> re, im;
  for (int i = 0; i < 400000; ++i) {
    re.push_back(std::ldexp(normal(gen), exponent(gen) / 8));
    im.push_back(std::ldexp(normal(gen), exponent(gen) / (i % 3 == 0 ? 1 : 8)));
  }
  expect_identical_to_library(re, im);
}

// Zeros of both signs, infinities, NaN, subnormals, the extremes, and ratios right at the
// reduction thresholds (|y| = |x|, t = 0.66).
TEST(FastPhase, SpecialAndBoundaryValuesMatchTheLibrary) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float big = std::numeric_limits<float>::max();
  const std::vector<float> values = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     -1.0f,
                                     inf,
                                     -inf,
                                     nan,
                                     tiny,
                                     -tiny,
                                     big,
                                     -big,
                                     0.66f,
                                     -0.66f,
                                     1e-30f,
                                     3.0f,
                                     -2.0f,
                                     1e30f,
                                     0.5f,
                                     std::nextafter(1.0f, 2.0f)};
  std::vector<float> re, im;
  for (float a : values)
    for (float b : values) {
      re.push_back(a);
      im.push_back(b);
    }
  expect_identical_to_library(re, im);
}

// Far inside the 1e-12 window that decides when the library is asked, so the window is
// what guarantees identical rounding, not luck.
TEST(FastPhase, ApproximationErrorIsFarBelowTheDecisionWindow) {
  std::mt19937 gen(9);
  std::normal_distribution<double> normal;
  double worst = 0;
  for (int i = 0; i < 200000; ++i) {
    const double x = normal(gen), y = normal(gen) * (i % 2 ? 1e-3 : 1.0);
    const double exact = std::atan2(y, x);
    worst = std::max(worst, std::fabs(approximate_atan2(y, x) - exact) / std::fabs(exact));
  }
  EXPECT_LT(worst, 1e-15);
}

} // namespace
} // namespace kview
