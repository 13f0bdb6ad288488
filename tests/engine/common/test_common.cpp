#include "common/aligned_allocator.hpp"
#include "common/digest.hpp"
#include "common/thread_count.hpp"
#include "common/trim.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vortiq {
namespace {

TEST(Trim, RemovesTheFiveBlanksAtBothEnds) {
  const struct {
    const char *input, *expected;
  } cases[] = {
      {"  show \t", "show"},
      {"\r\v\n set dim 1 2 3\r\n", "set dim 1 2 3"},
      {"a  b", "a  b"},
      {" \t \t", " \t \t"}, // only blanks: unchanged
      {"", ""},
      {"\fx\f", "\fx\f"}, // form feed is not one of them
  };
  for (const auto &c : cases)
    EXPECT_EQ(trim(c.input), c.expected) << "input: " << c.input;
}

TEST(AlignedAllocator, EveryBufferStartsOn64Bytes) {
  for (std::size_t n : {1u, 3u, 257u, 4096u}) {
    AlignedVector<float> v(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % 64, 0u) << n;
    AlignedVector<double> w(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.data()) % 64, 0u) << n;
  }
}

TEST(AlignedAllocator, ImpossibleSizeIsAnAllocationFailure) {
  AlignedAllocator<double, 64> allocator;
  EXPECT_THROW((void)allocator.allocate(std::size_t(-1) / 4), std::bad_alloc);
}

// `--threads N` in every program of the kit: a positive decimal count, the whole word.
TEST(ThreadCount, ArgumentsAndTheDefault) {
  const struct {
    const char *word;
    int count; // 0: refused
  } cases[] = {{"1", 1}, {"16", 16}, {"0", 0},  {"-2", 0},  {"+2", 0},         {"2x", 0},
               {"", 0},  {" 3", 0},  {"3 ", 0}, {"1.5", 0}, {"99999999999", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(thread_count_argument(c.word), c.count) << "word: \"" << c.word << "\"";
  EXPECT_EQ(thread_count(5), 5);
  EXPECT_GE(thread_count(), 1);
  EXPECT_EQ(thread_count(0), thread_count());
}

TEST(Digest, IsXxh3OfTheBytesHoweverTheyAreSplit) {
  // The published XXH3 64-bit digest of no bytes (seed 0) ties the digest to its algorithm.
  EXPECT_EQ(Digest().value(), 0x2D06800538D394C2u);
  EXPECT_EQ(digest_of(""), 0x2D06800538D394C2u);
  // Lengths on both sides of XXH3's internal block sizes (16, 128, 240 bytes and its 1 KiB
  // stripes), each split at three places.
  std::string bytes;
  for (int i = 0; i < 3000; ++i)
    bytes.push_back(static_cast<char>((i * 131 + 7) % 251));
  for (std::size_t length : {1u, 16u, 17u, 128u, 129u, 240u, 241u, 1024u, 3000u}) {
    const std::string_view whole(bytes.data(), length);
    for (std::size_t split : {std::size_t{0}, length / 3, length - 1}) {
      Digest d;
      d.add(whole.data(), split).add(whole.data() + split, length - split);
      EXPECT_EQ(d.value(), digest_of(whole)) << length << " split at " << split;
    }
  }
}

TEST(Digest, EveryChangedBitChangesIt) {
  std::string bytes(1000, '\x5a');
  const std::uint64_t original = digest_of(bytes);
  for (std::size_t at : {0u, 1u, 499u, 998u, 999u})
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = bytes;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      EXPECT_NE(digest_of(changed), original) << at << " bit " << bit;
    }
  EXPECT_NE(digest_of(bytes + '\0'), original); // a longer text is another text
}

} // namespace
} // namespace vortiq
