#include "cli/command_grammar.hpp"

#include <gtest/gtest.h>

// GCC 12 reports a maybe-uninitialized std::function inside <regex> on sanitizer builds, a
// known false positive of the library's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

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
                          R"("s.raw" noise=1 seed=18446744073709551616)", R"(s.raw)",
                          // a stray quote after the options, a quote in the covariance path
                          R"("m${CHANNEL}.raw" noise=0.5")", R"("m.raw" seed=1 noise=1")",
                          R"("m.raw" noise=0.5 noise-covariance="c"v.raw")"})
    EXPECT_FALSE(grammar.save_request(bad)) << bad;
}

// The command language's patterns in their original ECMAScript form, matched by a
// backtracking engine: the reference the linear-time grammar must agree with on short lines.
struct ReferenceGrammar {
  std::regex map{
      R"re("(.*)"((?:\s+(?:factor\s*=\s*[+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?)re"
      R"re(|offset\s*=\s*[+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?)re"
      R"re(|order\s*=\s*(?:zxy|zyx|yzx|yxz|xzy|xyz))re"
      R"re(|dtype\s*=\s*(?:u?int(?:8|16|32|64)|float(?:32|64)|complex(?:64|128))))*))re"};
  std::regex factor{R"re(factor\s*=\s*([+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?))re"};
  std::regex offset{R"re(offset\s*=\s*([+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?))re"};
  std::regex order{R"re(order\s*=\s*(zyx|zxy|yzx|yxz|xzy|xyz))re"};
  std::regex dtype{R"re(dtype\s*=\s*(u?int(?:8|16|32|64)|float(?:32|64)|complex(?:64|128)))re"};
  std::regex quoted{R"re("(.*)")re"};
  std::regex variable{R"re((\w+)\s+"(.*)")re"};
  std::regex save{R"re("([^"]*)"((?:\s+(?:noise\s*=\s*[+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?)re"
                  R"re(|seed\s*=\s*\d+|noise-covariance\s*=\s*"[^"]*"))+))re"};
  std::regex noise{R"re(noise\s*=\s*([+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?))re"};
  std::regex seed{R"re(seed\s*=\s*(\d+))re"};
  std::regex covariance{R"re(noise-covariance\s*=\s*"([^"]*)")re"};
  // Searched in a path that runs to the last quote: options after a quote inside it.
  std::regex stray_quote{R"re("\s+(?:noise|seed|noise-covariance)\s*=)re"};

  static std::string option(const std::string &options, const std::regex &pattern) {
    std::smatch match;
    return std::regex_search(options, match, pattern) ? match[1].str() : "-";
  }
};

// Short lines that probe every part of the patterns: quotes inside names, white space of every
// kind (the vertical tab and form feed included), carriage returns (which "." does not match),
// options in any order and repeated, malformed options, bytes above 0x7f.
const std::vector<std::string> probe_lines = {
    R"("a.raw")",
    R"("a.raw" factor=2)",
    R"("a.raw"factor=2)",
    "\"a.raw\"\tfactor\v=\f2",
    "\"a.raw\" \r factor=2",
    "\"a\rb\"",
    R"("a" factor=2 "b")",
    R"("a" "b" factor=2)",
    R"("" offset = -1.5e-3 order=xyz dtype=complex128)",
    R"("x" factor=+1. factor=3)",
    R"("x" factor=.5)",
    R"("x" factor=1e)",
    R"("x" factor=1E5)",
    R"("x" dtype=uint64)",
    R"("x" dtype=int24)",
    R"("x" order=zyx order=xyz)",
    R"("x" order =yxz  )",
    R"(x)",
    "",
    "\"",
    "\"\"\"",
    R"("é ü" factor=2)",
    "\"\xff\x80\" offset=1",
    R"("x" factor=2 x)",
    R"("x"  dtype = float32 factor = 9 offset = 8)",
    R"(A "v")",
    R"(A_1   "v "w" x")",
    R"(A-B "v")",
    R"(A"v")",
    "A\t\"v\"",
    R"("s.raw" noise=1)",
    R"("s.raw" seed=3 noise = 2e-3 noise=4)",
    "\"s.raw\"\vnoise=1",
    R"("s.raw" noise=1 noise-covariance="c v.raw" seed=7)",
    R"("s.raw" seed=1)",
    R"("a"b" noise=1)",
    R"("a" noise=1")",
    "\"a\"\tseed\v=2 noise=1\"",
    R"("a" noise=1 noise-covariance="c"d")",
    "\"a\nb\" noise=1",
    R"("s.raw" noise=1 gain=2)",
    R"( A "v")",
    R"(A "v)"};

TEST(GrammarAgreesWithTheOriginalPatterns, OnATableOfShortLines) {
  const CommandGrammar grammar;
  const ReferenceGrammar reference;
  for (const std::string &line : probe_lines) {
    std::smatch match;
    const bool map_matches = std::regex_match(line, match, reference.map);
    const auto map = grammar.map_file(line);
    ASSERT_EQ(map.has_value(), map_matches) << line;
    if (map_matches) {
      const std::string options = match[2].str();
      EXPECT_EQ(map->fileName, match[1].str()) << line;
      const std::string factor = ReferenceGrammar::option(options, reference.factor);
      const std::string offset = ReferenceGrammar::option(options, reference.offset);
      EXPECT_EQ(map->factor, factor == "-" ? 1.0 : std::stod(factor)) << line;
      EXPECT_EQ(map->offset, offset == "-" ? 0.0 : std::stod(offset)) << line;
      const std::string order = ReferenceGrammar::option(options, reference.order);
      const std::string dtype = ReferenceGrammar::option(options, reference.dtype);
      EXPECT_EQ(map->order, axis_order_from_name(order == "-" ? "zyx" : order)) << line;
      EXPECT_EQ(map->dtype, data_type_from_name(dtype == "-" ? "float32" : dtype)) << line;
    }
    const bool quoted_matches = std::regex_match(line, match, reference.quoted);
    const auto quoted = grammar.quoted(line);
    ASSERT_EQ(quoted.has_value(), quoted_matches) << line;
    if (quoted_matches) {
      EXPECT_EQ(*quoted, match[1].str()) << line;
    }
    const bool variable_matches = std::regex_match(line, match, reference.variable);
    const auto variable = grammar.variable(line);
    ASSERT_EQ(variable.has_value(), variable_matches) << line;
    if (variable_matches) {
      EXPECT_EQ(variable->first, match[1].str()) << line;
      EXPECT_EQ(variable->second, match[2].str()) << line;
    }
    const auto save = grammar.save_request(line);
    if (std::regex_match(line, match, reference.save)) {
      const std::string options = match[2].str();
      const std::string sigma = ReferenceGrammar::option(options, reference.noise);
      ASSERT_EQ(save.has_value(), sigma != "-") << line;
      if (save) {
        EXPECT_EQ(save->path, match[1].str()) << line;
        EXPECT_EQ(save->noise->sigma, std::stod(sigma)) << line;
        const std::string seed = ReferenceGrammar::option(options, reference.seed);
        EXPECT_EQ(save->noise->seed.has_value(), seed != "-") << line;
        if (seed != "-") {
          EXPECT_EQ(*save->noise->seed, std::stoull(seed)) << line;
        }
        const std::string covariance = ReferenceGrammar::option(options, reference.covariance);
        EXPECT_EQ(save->noise->covariance_path, covariance == "-" ? "" : covariance) << line;
      }
    } else {
      const bool stray = quoted_matches && std::regex_search(*quoted, reference.stray_quote);
      ASSERT_EQ(save.has_value(), quoted_matches && !stray) << line;
      if (save) {
        EXPECT_EQ(save->path, *quoted) << line;
        EXPECT_FALSE(save->noise) << line;
      }
    }
  }
}

// Arguments far longer than a backtracking matcher's stack allows (it failed near 26 kB).
TEST(GrammarOnLongArguments, AMegabyteArgumentMatchesInFull) {
  const CommandGrammar grammar;
  const std::string name(1 << 20, 'p');
  const auto map = grammar.map_file("\"" + name + "\" factor=2 dtype=int8");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->fileName, name);
  EXPECT_EQ(map->factor, 2.0);
  EXPECT_EQ(map->dtype, DataType::int8);
  EXPECT_EQ(grammar.quoted("\"" + name + "\"").value_or(""), name);
  const auto variable = grammar.variable("V \"" + name + "\"");
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->second.size(), name.size());
  EXPECT_FALSE(grammar.map_file("\"" + name + "\" factor=")); // and a near miss still fails
}

TEST(MapGrammar, FactorOrOffsetBeyondTheDoubleRangeIsAnErrorNamingIt) {
  const CommandGrammar grammar;
  for (const char *rest :
       {R"("x" factor=1e999)", R"("x" offset = -2e400)", R"("x" factor=1e-999)"}) {
    try {
      grammar.map_file(rest);
      ADD_FAILURE() << rest;
    } catch (const std::runtime_error &e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("Number out of range: \""), std::string::npos) << message;
      EXPECT_NE(message.find(std::string(rest).substr(4)), std::string::npos) << message;
    }
  }
}

} // namespace
} // namespace vortiq
