#include "common/normal_deviates.hpp"
#include "common/philox.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace vortiq {
namespace {

// The authors' known-answer vectors for Philox4x32-10 (Random123, tests/kat_vectors: counter,
// key, output). Matching all three pins down the multipliers and which word each takes, the Weyl
// constants, the order of key bumps and rounds, the word permutation and the round count.
TEST(Philox, MatchesThePublishedKnownAnswers) {
  const struct {
    PhiloxCounter counter;
    PhiloxKey key;
    PhiloxCounter expected;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
       {0xffffffff, 0xffffffff},
       {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
       {0xa4093822, 0x299f31d0},
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(philox4x32_10(c.counter, c.key), c.expected) << std::hex << c.counter[0];
  static_assert(philox4x32_10({0, 0, 0, 0}, {0, 0})[0] == 0x6627e8d5, "usable at compile time");
}

TEST(NormalDeviates, UniformWordsStayInsideTheOpenInterval) {
  EXPECT_EQ(open_unit_interval(0), 0x1p-33);
  EXPECT_EQ(open_unit_interval(0xffffffffu), 1.0 - 0x1p-33);
  const auto largest = normal_pair(0, 0); // u1 = 2^-33, angle 2 pi 2^-33: cos = 1
  EXPECT_NEAR(largest[0], std::sqrt(66 * std::log(2.0)), 1e-12);
  EXPECT_TRUE(std::isfinite(largest[1]));
}

// Moments of 2^21 deviates from consecutive counters, against N(0, 1): mean 0, variance 1,
// kurtosis 3, and the correlation of the two members of a pair 0. With 2^21 the standard
// errors are 7e-4 (mean), 1e-3 (variance), 6.8e-3 (fourth moment, whose variance is 96/n) and
// 1e-3 (correlation); the bounds are five of them, so a fault (a word used twice, a missing
// factor 2 or sqrt, a transform that is not Gaussian) fails and a sound one never does.
TEST(NormalDeviates, PhiloxWordsGiveStandardNormalMoments) {
  const int n = 1 << 20;
  double sum = 0, sum2 = 0, sum4 = 0, cross = 0, beyond3 = 0;
  for (int i = 0; i < n / 2; ++i) {
    const PhiloxCounter w = philox4x32_10({static_cast<std::uint32_t>(i), 0, 7, 0}, {11, 13});
    for (const auto &pair : {normal_pair(w[0], w[1]), normal_pair(w[2], w[3])}) {
      for (double z : pair) {
        sum += z;
        sum2 += z * z;
        sum4 += z * z * z * z;
        beyond3 += std::abs(z) > 3 ? 1 : 0;
      }
      cross += pair[0] * pair[1];
    }
  }
  const double count = n * 2.0; // two pairs per counter
  EXPECT_NEAR(sum / count, 0.0, 5 * std::sqrt(1 / count));
  EXPECT_NEAR(sum2 / count, 1.0, 5 * std::sqrt(2 / count));
  EXPECT_NEAR(sum4 / count, 3.0, 5 * std::sqrt(96 / count));
  EXPECT_NEAR(cross / (count / 2), 0.0, 5 * std::sqrt(2 / count));
  // The tails: P(|z| > 3) = 0.0026998, binomial standard error 3.6e-5 here.
  EXPECT_NEAR(beyond3 / count, 0.0026998, 5 * std::sqrt(0.0027 / count));
}

} // namespace
} // namespace vortiq
