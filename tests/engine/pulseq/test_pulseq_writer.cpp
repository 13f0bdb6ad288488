// The Pulseq writer's rules on small cases: numbers as the format types them, the shape
// compression both ways, a file written back as it was said, and what a version cannot hold.
#include "pulseq/file_text.hpp"
#include "pulseq/pulseq_sequence.hpp"
#include "pulseq/pulseq_writer.hpp"
#include "pulseq/shape_codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortiq {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PulseqNumbers, WholeValuesHaveNoExponentAndOthersReadBackExactly) {
  struct Case {
    double value;
    const char *text;
  };
  const std::vector<Case> cases = {
      {1e6, "1000000"}, {1e5, "100000"},       {-0.0, "0"},
      {0.0, "0"},       {-42.0, "-42"},        {0.1, "0.1"},
      {1e-7, "1e-07"},  {12.5, "12.5"},        {9007199254740991.0, "9007199254740991"},
      {1e22, "1e+22"},  {0x1p-1074, "5e-324"}, {27.4293, "27.4293"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pulseq::number_text(c.value), c.text);
    EXPECT_EQ(std::strtod(pulseq::number_text(c.value).c_str(), nullptr), c.value);
  }
  EXPECT_TRUE(pulseq::is_whole(-3.0));
  EXPECT_FALSE(pulseq::is_whole(2.5));
  EXPECT_FALSE(pulseq::is_whole(std::nan("")));
  EXPECT_FALSE(pulseq::is_whole(INFINITY));
}

// Each shape decompresses to itself; compressed only where shorter and exact.
TEST(PulseqShapes, CompressionIsExactOrThePlainSamples) {
  const auto never = [](const std::string &what) -> void { throw std::runtime_error(what); };
  const std::vector<std::vector<double>> shapes = {
      {},
      {1.0},
      {0.0, 0.0, 0.0, 0.0},
      {0.0, 0.1, 0.25, 0.5, 1.0, 1.0, 1.0, 1.0, 1.0, 0.75, 0.5, 0.25, 0.0}, // the format's example
      {0.3, 0.7, 0.2},                                                      // no runs: plain
      {0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7},                  // sums that round
  };
  for (const auto &samples : shapes) {
    const std::vector<double> stored = pulseq::compress(samples);
    EXPECT_LE(stored.size(), samples.size());
    EXPECT_EQ(pulseq::decompress(stored, static_cast<std::int64_t>(samples.size()), true, never),
              samples);
  }
  // The format's example compresses to its own listing.
  EXPECT_EQ(pulseq::compress(shapes[3]),
            (std::vector<double>{0, 0.1, 0.15, 0.25, 0.5, 0, 0, 2, -0.25, -0.25, 2}));
}

const std::string rasters = R"([DEFINITIONS]
AdcRasterTime 1e-07
BlockDurationRaster 1e-05
GradientRasterTime 1e-05
RadiofrequencyRasterTime 1e-06
)";

// A hard pulse after a delay of one second and an ADC of 100 us dwell: written back, every
// integer field is an integer ("1000000", not "1e+06").
TEST(PulseqWriter, IntegerFieldsAreIntegersAndTheRecordsStayAsTheySaid) {
  const std::string text = "[VERSION]\nmajor 1\nminor 4\nrevision 1\n" + rasters + R"(Name big
[BLOCKS]
7 100010 3 0 0 0 0 0
9 12800 0 2 0 0 5 0
[RF]
3 62.5 1 0 0 1e+06 0 0
[TRAP]
2 1e+03 1e1 12780 10 0
[ADC]
5 128 1e+05 0 250 0.5
[SHAPES]
shape_id 1
num_samples 100
1
0
0
97
)";
  const CompiledSequence read = compile_pulseq_text(text, "big.seq");
  const std::string written = pulseq_text(read);
  EXPECT_THAT(written, Not(HasSubstr("e+")));
  EXPECT_THAT(written, HasSubstr("\n3 62.5 1 0 0 1000000 0 0\n"));
  EXPECT_THAT(written, HasSubstr("\n5 128 100000 0 250 0.5\n"));
  EXPECT_THAT(written, HasSubstr("\n2 1000 10 12780 10 0\n"));
  EXPECT_THAT(written, HasSubstr("\n7 100010 3 0 0 0 0 0\n9 12800 0 2 0 0 5 0\n"));
  EXPECT_THAT(written, HasSubstr("\nshape_id 1\nnum_samples 100\n1\n0\n0\n97\n"));
  EXPECT_EQ(pulseq_text(compile_pulseq_text(written, "again.seq")), written);
}

// What the writer refuses, by the same rules as pulseq_obstacles reports them.
TEST(PulseqWriter, WhatTheFormatCannotHoldIsRefusedAndListed) {
  struct Case {
    std::string text;
    PulseqOptions options;
    std::string message;
  };
  const std::string v13 = "[VERSION]\nmajor 1\nminor 3\nrevision 1\n";
  const std::string v15 = "[VERSION]\nmajor 1\nminor 5\nrevision 1\n" + rasters;
  const std::vector<Case> cases = {
      {v13 + "[BLOCKS]\n1 1 0 0 0 0 1 0\n[ADC]\n1 3 1000 0 0 0\n[DELAYS]\n1 15\n",
       {},
       "block 1 ([BLOCKS] line 6) lasts 15 us, not a whole number of 10 us block rasters"},
      {v15 + "[BLOCKS]\n1 10 0 0 0 0 1 0\n[ADC]\n1 4 1000 0 0 0 0 0 1\n[SHAPES]\nshape_id 1\n"
             "num_samples 4\n0\n1\n2\n3\n",
       {4, std::nullopt},
       "version 1.4 cannot hold the ADC event 1 ([ADC] line 13), which modulates the receiver "
       "phase sample by sample; version 1.5 can"},
      {"[VERSION]\nmajor 1\nminor 4\nrevision 1\n" + rasters +
           "[BLOCKS]\n1 10 0 0 0 0 1 0\n[ADC]\n1 4 1000 2.5 0 0\n",
       {},
       "the delay of the ADC event 1 ([ADC] line 13) is 2.5 us; the format gives it in whole "
       "microseconds"},
  };
  for (const Case &c : cases) {
    const CompiledSequence s = compile_pulseq_text(c.text, "case.seq");
    try {
      pulseq_text(s, c.options);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write the sequence as Pulseq: " + c.message + ".");
    }
    const PulseqObstacles noted = pulseq_obstacles(s, 5, c.options);
    ASSERT_EQ(noted.count, 1u) << c.message;
    EXPECT_EQ(noted.first.at(0), c.message);
  }
}

} // namespace
} // namespace vortiq
