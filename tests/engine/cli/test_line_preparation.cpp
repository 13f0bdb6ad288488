#include "cli/line_preparation.hpp"
#include "cli/serial_number.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace vortiq {
namespace {

TEST(CutComment, QuotedStretchesProtectTheHash) {
  const struct {
    const char *line, *expected;
  } cases[] = {
      {"show # a comment", "show "},
      {"# only a comment", ""},
      {R"(set pd "a#b.raw" # note)", R"(set pd "a#b.raw" )"},
      {R"(set pd "a.raw" x "b#c")", R"(set pd "a.raw" x "b#c")"},
      {R"(set pd "a\"#b" # x)", R"(set pd "a\"#b" )"}, // \" does not close the stretch
      {R"(var A "x\" # y)", R"(var A "x\" # y)"},      // never closed: no comment at all
      {R"(show \"# x)", R"(show \"# x)"}, // outside a stretch a quote opens one, backslash or not
      {"no comment", "no comment"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cut_comment(c.line), c.expected) << c.line;
}

TEST(ExpandReferences, Table) {
  const Variables vars{{"A", "<${B}>"}, {"B", "bee"}, {"SP", "a b"}, {"E", ""}, {"a", "lower"}};
  const struct {
    const char *line, *expected;
  } cases[] = {
      {"${B}${B} ${B}", "beebee bee"},
      {"${A}", "<bee>"}, // a value's references expand in turn
      {"save complex \"out/${CHANNEL}.raw\"", "save complex \"out/${CHANNEL}.raw\""},
      {"${} ${NOPE} ${B}", "${} ${NOPE} bee"}, // undefined names stay, later ones expand
      {"${E}x${E}", "x"},
      {"${a}${A}", "lower<bee>"}, // names are case-sensitive
      {"$B {B} ${B", "$B {B} ${B"},
      {"${${B}}", "${bee}"},
  };
  for (const auto &c : cases) {
    std::string line = c.line;
    expand_references(line, vars);
    EXPECT_EQ(line, c.expected) << c.line;
  }
}

TEST(ExpandReferences, SelfReferenceStopsWithAClearError) {
  for (const Variables &vars : {Variables{{"A", "${A}"}}, Variables{{"A", "x${B}"}, {"B", "${A}"}},
                                Variables{{"A", "${A}${A}"}},
                                // a long value in a cycle: reported at once, not after the line
                                // has grown round by round to the length limit
                                Variables{{"A", std::string(300, 'x') + "${B}"}, {"B", "y${A}"}}}) {
    std::string line = "show ${A}";
    try {
      expand_references(line, vars);
      FAIL() << "expansion must not end silently";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find("refers to itself"), std::string::npos) << e.what();
    }
  }
}

// A variable redefined as twice itself doubles line after line without referring to itself:
// the prepared line is capped (64 MiB) with a message instead of taking all memory, while a
// megabyte value still expands.
TEST(ExpandReferences, DoublingLineAfterLineStopsAtTheCap) {
  Variables vars{{"A", std::string(1 << 20, 'x')}};
  std::string line = "var A \"${A}${A}\"";
  expand_references(line, vars);
  EXPECT_EQ(line.size(), (2u << 20) + 8);
  try {
    for (int round = 0; round < 40; ++round) {
      line = "var A \"${A}${A}\"";
      expand_references(line, vars);
      vars["A"] = line.substr(7, line.size() - 8);
    }
    FAIL() << "the doubling must stop";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(),
                 "Variable expansion makes the line longer than 64 MiB: \"${A}\" holds 33554432 "
                 "bytes.");
  }
}

TEST(BuiltinVariables, SequenceAndClock) {
  CompiledSequence seq;
  seq.file_name = "dir/my seq.py";
  seq.name = "Fast GRE\tv2";
  seq.author = "A. N. Other";
  Variables vars{{"SERIAL_ID", "user value"}, {"Z", "kept"}};
  const std::time_t t = 86400 * 365; // 1971-01-01 00:00:00 UTC
  setenv("TZ", "UTC", 1);
  tzset();
  assign_builtin_variables(vars, &seq, 42, t);
  EXPECT_EQ(vars["SEQUENCE_FILE_NAME"], "dir/my seq.py"); // the path exactly as given
  EXPECT_EQ(vars["SEQUENCE_NAME"], "Fast_GRE\tv2");       // only spaces are replaced
  EXPECT_EQ(vars["AUTHOR"], "A._N._Other");
  EXPECT_EQ(vars["SERIAL_ID"], "42");
  EXPECT_EQ(vars["DATE"], "1971-01-01");
  EXPECT_EQ(vars["TIME"], "00:00:00");
  EXPECT_EQ(vars["Z"], "kept");
  assign_builtin_variables(vars, nullptr, -3, t);
  EXPECT_EQ(vars["SEQUENCE_NAME"], "");
  EXPECT_EQ(vars["SERIAL_ID"], "-3");
}

TEST(PrepareLine, TrimsCutsThenExpands) {
  Variables vars{{"H", "#"}};
  std::string line = "  show ${H} x # comment  ";
  prepare_line(line, vars, nullptr, 0);
  EXPECT_EQ(line, "show # x "); // a # brought in by a value is no comment
  std::string blank = " \t ";
  prepare_line(blank, vars, nullptr, 0);
  EXPECT_EQ(blank, " \t ");
}

TEST(SerialNumber, LastMatchingLineCounts) {
  const struct {
    const char *text;
    std::int32_t expected;
  } cases[] = {
      {"serial_id=41\nother = 3\n   serial_id   =   7  ", 7},
      {"Serial_id = 5\nserial_id = +5\nserial_id = 5 # note\nx serial_id = 5", 0},
      {"serial_id = 12\r\n", 12},
      {"serial_id = 007", 7},
      {"serial_id = 3\nserial_id = 99999999999\n", 3}, // does not fit: ignored
      {"", 0},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(parse_serial_number(in, 0), c.expected) << c.text;
  }
  EXPECT_EQ(next_serial_number(1), 2);
  EXPECT_EQ(next_serial_number(std::numeric_limits<std::int32_t>::max()), 0);
}

// A hostile file with a megabyte-long line is matched without recursion: it reads like any
// other line that does not fit.
TEST(SerialNumber, MegabyteLinesAreReadWithoutRecursion) {
  for (const std::string &line : {"serial_id = " + std::string(1 << 20, '7'),
                                  "serial_id =" + std::string(1 << 20, ' ') + "8"}) {
    std::istringstream in("serial_id = 3\n" + line + "\n");
    const std::int32_t expected = line.back() == '8' ? 8 : 3;
    EXPECT_EQ(parse_serial_number(in, 0), expected);
  }
}

} // namespace
} // namespace vortiq
