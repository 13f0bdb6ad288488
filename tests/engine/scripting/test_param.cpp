#include "scripting/param.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vortiq {
namespace {

struct IndexCase {
  const char *what;
  std::vector<LoopFrame> frames; // outermost first, as the compiler pushes them
  std::vector<std::string> names;
  std::size_t entries;
  std::size_t expected;
};

class TableEntry : public ::testing::TestWithParam<IndexCase> {};

TEST_P(TableEntry, SelectsTheEntryOfTheNamedCounters) {
  const IndexCase &c = GetParam();
  std::vector<double> values(c.entries);
  std::iota(values.begin(), values.end(), 0.0);
  const ParamFloat param = ParamTable<double>{values, c.names};
  EXPECT_EQ(evaluate(param, c.frames), static_cast<double>(c.expected)) << c.what;
}

const LoopFrame kMain{0, 1, "Main"};

INSTANTIATE_TEST_SUITE_P(
    Cases, TableEntry,
    ::testing::Values(
        IndexCase{
            "worked example", {kMain, {2, 4, "slice"}, {5, 128, "pe"}}, {"slice", "pe"}, 512, 261},
        IndexCase{"shorter table repeats",
                  {kMain, {2, 4, "slice"}, {5, 128, "pe"}},
                  {"slice", "pe"},
                  100,
                  61},
        IndexCase{"names in the other order",
                  {kMain, {2, 4, "slice"}, {5, 128, "pe"}},
                  {"pe", "slice"},
                  512,
                  22},
        IndexCase{"no names", {kMain, {5, 128, "pe"}}, {}, 8, 0},
        IndexCase{"same id twice: the outer loop counts",
                  {kMain, {1, 4, "a"}, {3, 4, "a"}},
                  {"a"},
                  16,
                  1},
        IndexCase{"main loop named", {kMain, {5, 128, "pe"}}, {"Main", "pe"}, 128, 5},
        IndexCase{"ids are case-sensitive", {kMain, {1, 4, "PE"}, {3, 4, "pe"}}, {"pe"}, 8, 3},
        IndexCase{"-1 of 8 values", {kMain, {-1, 8, "r"}}, {"r"}, 8, 7},
        IndexCase{"-1 of 3 values (unsigned 64-bit rule)", {kMain, {-1, 8, "r"}}, {"r"}, 3, 0},
        IndexCase{"-2 of 5 values", {kMain, {-2, 8, "r"}}, {"r"}, 5, 4},
        // 50000 * 50000 wraps to -1794967296 in 32 bits; (2^64 - 1794967296) mod 7 = 6, both
        // computed with Python's big integers.
        IndexCase{"32-bit wrap", {kMain, {50000, 50000, "a"}, {0, 50000, "b"}}, {"a", "b"}, 7, 6},
        IndexCase{"one entry is a constant", {kMain, {77, 128, "pe"}}, {"pe"}, 1, 0}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(Evaluate, PlainValueIsItself) {
  const ParamInt param = 42;
  EXPECT_EQ(evaluate(param, {}), 42);
}

TEST(Evaluate, SelectsAWaveformWithoutCopyingIt) {
  const ParamFloatList param = ParamTable<std::vector<double>>{{{1.0}, {2.0, 3.0}}, {"pe"}};
  const std::vector<LoopFrame> frames{kMain, {1, 2, "pe"}};
  const auto &table = std::get<1>(param);
  EXPECT_EQ(&evaluate(param, frames), &table.values[1]);
}

TEST(Evaluate, NameOfNoEnclosingLoopFailsNamingItAndTheTable) {
  const ParamFloat param = ParamTable<double>{{1.0, 2.0}, {"pe", "slice"}, "\"seq.py\", line 7"};
  const std::vector<LoopFrame> frames{kMain, {1, 2, "pe"}};
  try {
    evaluate(param, frames);
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "tamsel runtime error occurred. The table recorded at \"seq.py\", "
                           "line 7, names the loop \"slice\", but no loop around this placement "
                           "has that id (the loops around it: \"Main\", \"pe\").");
  }
}

TEST(Evaluate, EmptyTableFailsInsteadOfDividingByZero) {
  const ParamFloat param = ParamTable<double>{{}, {}};
  try {
    evaluate(param, {});
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(),
                 "tamsel runtime error occurred. A parametric table has an empty list of values.");
  }
}

} // namespace
} // namespace vortiq
