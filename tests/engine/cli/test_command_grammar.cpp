#include "cli/command_grammar.hpp"

#include <gtest/gtest.h>

namespace vortiq {
namespace {

TEST(MapGrammar, OptionsInAnyOrderFirstOccurrenceCounts) {
  const CommandGrammar grammar;
  const auto map = grammar.map_file(R"("maps/pd.raw" dtype = uint16 factor=-1.5e-3  offset= +2.5 )"
                                    R"(order =xyz factor=9)");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->fileName, "maps/pd.raw");
  EXPECT_DOUBLE_EQ(map->factor, -0.0015);
  EXPECT_DOUBLE_EQ(map->offset, 2.5);
  EXPECT_EQ(map->order, AxisOrder::xyz);
  EXPECT_EQ(map->dtype, DataType::uint16);

  const auto plain = grammar.map_file(R"("t1.raw")");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->factor, 1.0);
  EXPECT_EQ(plain->offset, 0.0);
  EXPECT_EQ(plain->order, AxisOrder::zyx);
  EXPECT_EQ(plain->dtype, DataType::float32);
}

TEST(MapGrammar, FileNameRunsToTheLastQuoteFollowedOnlyByOptions) {
  const CommandGrammar grammar;
  const auto map = grammar.map_file(R"("a.raw" factor=2 "b.raw")");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->fileName, R"(a.raw" factor=2 "b.raw)");
  EXPECT_EQ(map->factor, 1.0);
}

TEST(MapGrammar, SyntaxErrors) {
  const CommandGrammar grammar;
  for (const char *rest :
       {"pd.raw", R"("pd.raw"factor=2)", R"("pd.raw" gain=2)", R"("pd.raw" factor=)",
        R"("pd.raw" dtype=float16)", R"("pd.raw" order=XYZ)", R"("pd.raw" factor=.5)", ""})
    EXPECT_FALSE(grammar.map_file(rest)) << rest;
}

TEST(QuotedAndVariableGrammar, FirstToLastQuote) {
  const CommandGrammar grammar;
  EXPECT_EQ(grammar.quoted(R"("a "b" c")").value_or("?"), R"(a "b" c)");
  EXPECT_FALSE(grammar.quoted(R"("a" b)"));
  const auto var = grammar.variable(R"(OUT_1  "dir "x" y")");
  ASSERT_TRUE(var);
  EXPECT_EQ(var->first, "OUT_1");
  EXPECT_EQ(var->second, R"(dir "x" y)");
  EXPECT_FALSE(grammar.variable(R"(A-B "x")"));
  EXPECT_FALSE(grammar.variable(R"(A"x")"));
}

TEST(SaveGrammar, NoiseOptionsFollowAPathWithoutQuotes) {
  const CommandGrammar grammar;
  const auto noisy = grammar.save_request(
      R"("out/s${CHANNEL}.raw" seed=42 noise-covariance="c v.raw" noise = 2.5e-3 seed=1)");
  ASSERT_TRUE(noisy && noisy->noise);
  EXPECT_EQ(noisy->path, "out/s${CHANNEL}.raw");
  EXPECT_DOUBLE_EQ(noisy->noise->sigma, 2.5e-3);
  EXPECT_EQ(noisy->noise->seed, 42u);
  EXPECT_EQ(noisy->noise->covariance_path, "c v.raw");
  const auto unseeded = grammar.save_request(R"("s.raw" noise=1)");
  ASSERT_TRUE(unseeded && unseeded->noise);
  EXPECT_FALSE(unseeded->noise->seed);
  // Without options the path runs to the last quote, as before.
  const auto plain = grammar.save_request(R"("a" b".raw")");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->path, R"(a" b".raw)");
  EXPECT_FALSE(plain->noise);
  for (const char *bad : {R"("s.raw" seed=1)", R"("s.raw" noise=)", R"("s.raw" noise=1 gain=2)",
                          R"("s.raw" noise=1 seed=18446744073709551616)", R"(s.raw)"})
    EXPECT_FALSE(grammar.save_request(bad)) << bad;
}

} // namespace
} // namespace vortiq
