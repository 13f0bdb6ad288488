#include "common/philox.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace vortiq
