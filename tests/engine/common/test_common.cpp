#include "common/aligned_allocator.hpp"
#include "common/thread_count.hpp"
#include "common/trim.hpp"

#include <gtest/gtest.h>

#include <cstdint>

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

} // namespace
} // namespace vortiq
