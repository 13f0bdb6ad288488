// The Pulseq reader over small hand-written files: each event kind, each format version, the
// unit conversions, and every kind of error naming its file, section and line.
#include "engine_run.hpp"
#include "pulseq/pulseq_sequence.hpp"
#include "test_support.hpp"
#include "timeline/kspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace vortiq {
namespace {

using ::testing::HasSubstr;

constexpr double hz_per_mt_per_m = 42577.478518; // Hz/m per mT/m
constexpr double hz_per_ut = 42.577478518;

// The four 1.4+ definitions every such fixture needs.
const std::string rasters = R"([DEFINITIONS]
AdcRasterTime 1e-07
BlockDurationRaster 1e-05
GradientRasterTime 1e-05
RadiofrequencyRasterTime 1e-06
)";

std::string version(int minor) {
  return "[VERSION]\nmajor 1\nminor " + std::to_string(minor) + "\nrevision 0\n";
}

template <class T> std::vector<T> events_of(const CompiledSequence &s) {
  std::vector<T> out;
  for (const Event &e : s.events)
    if (const auto *x = std::get_if<T>(&e))
      out.push_back(*x);
  return out;
}

// Integral of one channel's amplitude from 0 to t, by the timeline's rule (a ramp from the
// value at an event to its target over its rise time, then constant), in plain float64.
double channel_moment(const CompiledSequence &s, const std::string &id, double t) {
  double value = 0, start = 0, target = 0, ramp_end = 0, moment = 0, last = 0;
  const auto value_at = [&](double x) {
    if (x >= ramp_end)
      return target;
    return value + (target - value) * (x - start) / (ramp_end - start);
  };
  const auto integrate = [&](double x) { // from last to x, ramp then plateau
    const double mid = std::clamp(ramp_end, last, x);
    moment += (value_at(last) + value_at(mid)) / 2 * (mid - last) + target * (x - mid);
    last = x;
  };
  for (const GradEvent &g : events_of<GradEvent>(s)) {
    if (g.grad_id != id || g.time >= t)
      continue;
    integrate(g.time);
    value = value_at(g.time);
    start = g.time;
    target = g.value;
    ramp_end = g.time + g.risetime;
    if (g.risetime == 0)
      value = target;
  }
  integrate(t);
  return moment;
}

std::string error_of(const std::string &text, const std::string &path = "case.seq") {
  try {
    compile_pulseq_text(text, path);
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "(no error)";
}

TEST(PulseqReader, TrapezoidMapsOntoTwoRampsInMilliteslaPerMetre) {
  const auto s = compile_pulseq_text(version(4) + rasters + R"(
[BLOCKS]
1 100 0 1 0 0 0 0
[TRAP]
1 42577.478518 20 300 40 10
)",
                                     "dir/trap.seq");
  const auto g = events_of<GradEvent>(s);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].grad_id, "gx");
  EXPECT_EQ(g[0].time, 10.0);
  EXPECT_EQ(g[0].value, 1.0);
  EXPECT_EQ(g[0].risetime, 20.0);
  EXPECT_EQ(g[1].time, 330.0);
  EXPECT_EQ(g[1].value, 0.0);
  EXPECT_EQ(g[1].risetime, 40.0);
  EXPECT_EQ(s.clock, 1000.0);
  EXPECT_EQ(s.name, "trap"); // no Name definition: the file name
  EXPECT_EQ(s.file_name, "dir/trap.seq");
  EXPECT_EQ(s.gradient_axis("gx").gx_factor, 1.0);
  // Area: (20/2 + 300 + 40/2) us x 1 mT/m.
  EXPECT_DOUBLE_EQ(channel_moment(s, "gx", 1000.0), 330.0);
}

// One physical sequence, a hard pulse with offsets, a trapezoid, a shaped gradient and an
// acquisition, in every version's layout: each reads to the same timeline.
TEST(PulseqReader, EveryVersionLayoutGivesTheSameTimeline) {
  // Compressed in every version (shorter than their sample counts): magnitudes 1 x 7 then 2,
  // phases 0.25 x 7 then 1.25 turns, gradient 0.5, 1 x 8, 0.
  const std::string shapes = R"(
[SHAPES]
shape_id 1
num_samples 8
1
0
0
4
1
shape_id 2
num_samples 8
0.25
0
0
4
1
shape_id 3
num_samples 10
0.5
0.5
0
0
0
5
-1
)";
  // Blocks: RF after 10 us (8 us) in 50 us, trapezoid gx + shaped gy (100 us), ADC 4 x 2.5 us
  // after 5 us in 20 us.
  struct Case {
    int minor;
    std::string body;
  };
  const std::vector<Case> cases = {
      {2, R"([DEFINITIONS]
Name same
[BLOCKS]
1 1 1 0 0 0 0
2 0 0 1 2 0 0
3 2 0 0 0 0 1
[DELAYS]
1 50
2 20
[RF]
1 425.77478518 1 2 10 1000 0.5
[GRADIENTS]
2 85154.957036 3 0
[TRAP]
1 42577.478518 10 0 10 0
[ADC]
1 4 2500 5 -2000 0.25
)"},
      {3, R"([DEFINITIONS]
Name same
[BLOCKS]
1 1 1 0 0 0 0 0
2 0 0 1 2 0 0 0
3 2 0 0 0 0 1 0
[DELAYS]
1 50
2 20
[RF]
1 425.77478518 1 2 10 1000 0.5
[GRADIENTS]
2 85154.957036 3 0
[TRAP]
1 42577.478518 10 0 10 0
[ADC]
1 4 2500 5 -2000 0.25
)"},
      {4, rasters + R"(Name same
[BLOCKS]
1 5 1 0 0 0 0 0
2 10 0 1 2 0 0 0
3 2 0 0 0 0 1 0
[RF]
1 425.77478518 1 2 0 10 1000 0.5
[GRADIENTS]
2 85154.957036 3 0 0
[TRAP]
1 42577.478518 10 0 10 0
[ADC]
1 4 2500 5 -2000 0.25
)"},
      {5, rasters + R"(Name same
[BLOCKS]
1 5 1 0 0 0 0 0
2 10 0 1 2 0 0 0
3 2 0 0 0 0 1 0
[RF]
1 425.77478518 1 2 0 2 10 0 0 1000 0.5 e
[GRADIENTS]
2 85154.957036 42577.478518 -85154.957036 3 0 0
[TRAP]
1 42577.478518 10 0 10 0
[ADC]
1 4 2500 5 0 0 -2000 0.25 0
)"},
  };
  std::vector<CompiledSequence> read;
  for (const Case &c : cases)
    read.push_back(compile_pulseq_text(version(c.minor) + c.body + shapes, "v.seq"));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("version 1." + std::to_string(cases[i].minor));
    const CompiledSequence &s = read[i];
    EXPECT_EQ(s.name, "same");
    EXPECT_EQ(s.clock, 170.0); // 50 + 100 + 20 us
    const auto rf = events_of<RFEvent>(s);
    ASSERT_EQ(rf.size(), 1u);
    EXPECT_EQ(rf[0].time, 10.0);
    EXPECT_EQ(rf[0].pitch, 1.0);
    // 10 uT peak; 1 kHz modulation at the sample centres from the shape start; phase 0.5 rad.
    ASSERT_EQ(rf[0].samples.size(), 8u);
    for (int k = 0; k < 8; ++k) {
      const double magnitude = k < 7 ? 10 : 20, turns = k < 7 ? 0.25 : 1.25;
      const double angle = 2 * pi * turns + 0.5 + 2 * pi * 1e-3 * (k + 0.5);
      EXPECT_NEAR(std::abs(rf[0].samples[k] - std::polar(magnitude, angle)), 0.0, 1e-12);
    }
    const auto adc = events_of<ADEvent>(s);
    ASSERT_EQ(adc.size(), 1u);
    EXPECT_EQ(adc[0].time, 150.0 + 5 + 1.25);
    EXPECT_EQ(adc[0].points, 4);
    EXPECT_EQ(adc[0].pitch, 2.5);
    EXPECT_DOUBLE_EQ(adc[0].frequency, 2.0); // -2 kHz demodulated: entered negated
    EXPECT_DOUBLE_EQ(adc[0].phase, 0.25 - 2 * pi * 2e-3 * 1.25);
    // gx: 1 mT/m triangle of 10 + 10 us from 50 us; gy: 2 mT/m times the samples at 5, 15,
    // ... 95 us from 50 us, linear between them; 1 mT/m from the start edge in every version.
    EXPECT_DOUBLE_EQ(channel_moment(s, "gx", 170.0), 10.0);
    EXPECT_NEAR(channel_moment(s, "gy", 65.0), 5 * 1 + 10 * (1 + 2) / 2.0, 1e-12);
  }
  // The edges: before 1.5 the first and last samples are held over their half interval (the
  // area is the samples' sum times the raster), 1.5 gives them (1 and -2 mT/m here).
  for (int i : {0, 1, 2})
    EXPECT_NEAR(channel_moment(read[i], "gy", 170.0), 2 * 10 * 8.5, 1e-12);
  EXPECT_NEAR(channel_moment(read[3], "gy", 170.0), 5 + 20 * (8.5 - 0.25) - 5, 1e-12);
}

TEST(PulseqReader, TimeShapesGiveExtendedTrapezoidsAndResampledPulses) {
  const auto s = compile_pulseq_text(version(5) + rasters + R"(
[BLOCKS]
1 10 1 1 0 0 0 0
[RF]
1 42.577478518 1 0 3 25 0 0 0 0 0 u
[GRADIENTS]
1 42577.478518 0 0 1 2 0
[SHAPES]
shape_id 1
num_samples 3
0
1
0
shape_id 2
num_samples 3
0
3
5
shape_id 3
num_samples 3
0
2
50
)",
                                     "ext.seq");
  // Gradient corners (0, 0), (30, 1), (50, 0) us.
  const auto g = events_of<GradEvent>(s);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].time, 0.0);
  EXPECT_EQ(g[0].risetime, 30.0);
  EXPECT_EQ(g[0].value, 1.0);
  EXPECT_EQ(g[1].time, 30.0);
  EXPECT_EQ(g[1].risetime, 20.0);
  EXPECT_EQ(g[1].value, 0.0);
  // RF 1 uT at times 0, 2, 50 us with magnitudes 0, 1, 0: sampled at every raster centre.
  const auto rf = events_of<RFEvent>(s);
  ASSERT_EQ(rf.size(), 1u);
  ASSERT_EQ(rf[0].samples.size(), 50u);
  EXPECT_NEAR(rf[0].samples[0].real(), 0.25, 1e-12);
  EXPECT_NEAR(rf[0].samples[1].real(), 0.75, 1e-12);
  EXPECT_NEAR(rf[0].samples[2].real(), 1 - 0.5 / 48, 1e-12);
  EXPECT_NEAR(rf[0].samples[49].real(), 0.5 / 48, 1e-12);
}

TEST(PulseqReader, ShapeCompressionAndItsPlainForm) {
  // From 1.4 on a shape whose stored count equals its samples is plain; before, it is always
  // compressed: "1 1" is a plain pair in 1.4 and a repeat without its count in 1.2.
  const std::string pair = R"(
[SHAPES]
shape_id 1
num_samples 2
1
1
)";
  const auto s = compile_pulseq_text(version(4) + rasters + R"(
[BLOCKS]
1 1 1 0 0 0 0 0
[RF]
1 42.577478518 1 0 0 0 0 0
)" + pair,
                                     "plain.seq");
  const auto rf = events_of<RFEvent>(s);
  ASSERT_EQ(rf[0].samples.size(), 2u);
  EXPECT_NEAR(rf[0].samples[1].real(), 1.0, 1e-15);
  EXPECT_THAT(error_of(version(2) + R"(
[BLOCKS]
1 0 1 0 0 0 0
[RF]
1 42.577478518 1 0 0 0 0
)" + pair),
              HasSubstr("[SHAPES] line 12: a repeated value is not followed by its repetition "
                        "count"));
  // "0 0.5 0.5 2 -1 0" is 0, then 0.5 four times, -1, 0: samples 0 .5 1 1.5 2 1 1.
  const auto run = compile_pulseq_text(version(2) + R"(
[BLOCKS]
1 0 0 1 0 0 0
[GRADIENTS]
1 42577.478518 1 0
[SHAPES]
shape_id 1
num_samples 7
0
0.5
0.5
2
-1
0
)",
                                       "run.seq");
  EXPECT_NEAR(channel_moment(run, "gx", 70.0), 10 * (0 + 0.5 + 1 + 1.5 + 2 + 1 + 1), 1e-12);
}

TEST(PulseqReader, RotationsTurnTheBlocksGradientsAndOtherExtensionsAreIgnored) {
  // 90 degrees about z: the logical x gradient acts along physical y.
  const auto s = compile_pulseq_text(version(5) + rasters + R"(
[BLOCKS]
1 10 0 1 0 0 0 1
2 10 0 1 0 0 0 3
[TRAP]
1 42577.478518 10 0 10 0
[EXTENSIONS]
1 2 1 2
2 1 1 0
3 3 1 0
extension LABELSET 1
1 0 LIN
extension ROTATIONS 2
1 0.70710678 0 0 0.70710678
extension TRIGGERS 3
1 1 1 0 100
)",
                                     "rot.seq");
  const GradAxis &turned = s.gradient_axis("gx rotation 1");
  EXPECT_NEAR(turned.gx_factor, 0.0, 1e-8);
  EXPECT_NEAR(turned.gy_factor, 1.0, 1e-8);
  EXPECT_NEAR(turned.gz_factor, 0.0, 1e-8);
  EXPECT_EQ(s.gradient_axis("gx").gx_factor, 1.0); // block 2: only a trigger
  EXPECT_EQ(s.clock, 200.0);
}

// Labels as the format counts them: every block's sets before its increments, whatever their
// order in its list; a block without a window (and of zero duration) moves the counters too;
// windows record the state, and what their own block said.
TEST(PulseqReader, WindowsRecordTheLabelStateTheirBlocksLeave) {
  const auto s = compile_pulseq_text(version(4) + rasters + R"(
[BLOCKS]
1 0 0 0 0 0 0 1
2 10 0 0 0 0 1 0
3 10 0 0 0 0 1 3
4 10 0 0 0 0 1 5
[ADC]
1 10 100 0 0 0
[EXTENSIONS]
1 7 1 2
2 9 1 0
3 9 2 4
4 7 2 0
5 7 3 0
extension LABELSET 7
1 5 LIN
2 1 REV
3 1 NOSLC
extension LABELINC 9
1 2 SLC
2 -1 LIN
extension TRIGGERS 4
1 1 1 0 100
)",
                                     "labels.seq");
  ASSERT_EQ(s.labels.size(), 3u);
  const auto &first = s.label_state(0), &second = s.label_state(1), &third = s.label_state(2);
  EXPECT_EQ(first.value(Label::LIN), 5);
  EXPECT_EQ(first.value(Label::SLC), 2);
  EXPECT_TRUE(first.said.empty()); // block 2 says nothing; block 1's labels still hold
  EXPECT_EQ(second.value(Label::LIN), 4);
  EXPECT_EQ(second.value(Label::REV), 1);
  ASSERT_EQ(second.said.size(), 2u); // as listed: the increment, then the set
  EXPECT_TRUE(second.said[0].increment);
  EXPECT_EQ(second.said[1].label, Label::REV);
  EXPECT_TRUE(third.was_named(Label::REV) && third.was_named(Label::NOSCL));
  EXPECT_FALSE(third.was_named(Label::PAR));
  EXPECT_EQ(third.value(Label::NOSCL), 1); // the format text's spelling of NOSCL
  EXPECT_EQ(third.value(Label::LIN), 4);
  // Windows keep their place among the windows once sorted.
  std::uint32_t k = 0;
  for (const Event &e : s.events) {
    if (const auto *ad = std::get_if<ADEvent>(&e)) {
      EXPECT_EQ(ad->labels, k++);
    }
  }
  // A file without labels has none.
  EXPECT_TRUE(compile_pulseq_text(version(4) + rasters +
                                      "[BLOCKS]\n1 10 0 0 0 0 1 0\n"
                                      "[ADC]\n1 10 100 0 0 0\n",
                                  "plain.seq")
                  .labels.empty());
}

// k-space counts from the pulse's magnitude peak before 1.5 and from its stated centre in 1.5:
// a pulse whose peak is its third of four 10 us samples under a constant z gradient of
// 1 mT/m, sampled at the end of its block.
TEST(PulseqReader, KSpaceCountsFromTheMagnitudePeakOrTheStatedCentre) {
  const std::string body = R"(
[BLOCKS]
1 10 1 0 0 1 1 0
[TRAP]
1 42577.478518 0 100 0 0
[SHAPES]
shape_id 1
num_samples 4
0.2
0.5
1
0.6
)";
  const std::string definitions =
      "[DEFINITIONS]\nAdcRasterTime 1e-07\nBlockDurationRaster 1e-05\nGradientRasterTime "
      "1e-05\nRadiofrequencyRasterTime 1e-05\n";
  struct Case {
    std::string text;
    double reference; // us
  };
  const std::vector<Case> cases = {
      {version(4) + definitions + body + "[RF]\n1 100 1 0 0 0 0 0\n[ADC]\n1 1 2000 97 0 0\n", 25.0},
      {version(5) + definitions + body +
           "[RF]\n1 100 1 0 0 12 0 0 0 0 0 e\n[ADC]\n1 1 2000 97 0 0 0 0 0\n",
       12.0},
  };
  for (const Case &c : cases) {
    const CompiledSequence s = compile_pulseq_text(c.text, "k.seq");
    const std::vector<Moment> k = kspace_positions(s);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_NEAR(k[0][2], 98.0 - c.reference, 1e-9); // 1 mT/m from the reference to the sample
  }
}

TEST(PulseqReader, GradientLeftOnReturnsToZeroUnlessTheNextBlockTakesItUp) {
  // Block 1 ends gx at 1 mT/m; block 2 continues it from its start down to 0; block 3 ends gy at
  // 1 and block 4 has no gy: gy drops to 0 at the boundary.
  const auto s = compile_pulseq_text(version(5) + rasters + R"(
[BLOCKS]
1 1 0 1 1 0 0 0
2 1 0 2 0 0 0 0
3 1 0 0 0 0 0 0
[GRADIENTS]
1 42577.478518 0 42577.478518 1 2 0
2 42577.478518 42577.478518 0 3 2 0
[SHAPES]
shape_id 1
num_samples 2
0
1
shape_id 2
num_samples 2
0
1
shape_id 3
num_samples 2
1
0
)",
                                     "bridge.seq");
  EXPECT_DOUBLE_EQ(channel_moment(s, "gx", 30.0), 10.0); // triangle over 20 us of 1 mT/m
  EXPECT_DOUBLE_EQ(channel_moment(s, "gy", 30.0), 5.0);  // ramp up, then off
}

TEST(PulseqReader, AdcDemodulatesASpinAtItsFrequencyOffset) {
  // A spin 1 kHz off resonance read with a +1 kHz receiver offset: constant signal phase.
  auto sequence = std::make_shared<CompiledSequence>(compile_pulseq_text(version(4) + rasters + R"(
[BLOCKS]
1 10 1 0 0 0 0 0
2 100 0 0 0 0 1 0
[RF]
1 2500 1 0 0 0 0 0
[ADC]
1 16 20000 0 1000 0
[SHAPES]
shape_id 1
num_samples 100
1
0
0
97
)",
                                                                         "demod.seq"));
  IsochromatSet set = testing::make_isochromats(1, 1, [](std::size_t, IsochromatSet &s) {
    s.b0[0] = static_cast<float>(2 * pi * 1e-3); // 1 kHz in rad/us
    s.t1_rate[0] = s.t2_rate[0] = 0.0f;
  });
  const auto run = testing::run_engine(std::move(set), sequence);
  const Signal &signal = run.solver->signals.at(0);
  ASSERT_EQ(signal.size(), 16u);
  for (std::size_t k = 1; k < signal.size(); ++k)
    EXPECT_NEAR(std::arg(signal[k] / signal[0]), 0.0, 1e-4) << "sample " << k;
  // The 90 degree pulse (2500 Hz for 100 us) tips M fully: |signal| is 1.
  EXPECT_NEAR(std::abs(signal[0]), 1.0, 1e-3);
}

TEST(PulseqReader, ErrorsNameTheFileSectionAndLine) {
  const std::string blocks = "[BLOCKS]\n1 1 0 0 0 0 0 0\n";
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {blocks, "Invalid Pulseq file:\"case.seq\": no [VERSION] section."},
      {version(6) + rasters + blocks,
       "[VERSION] line 1: unsupported format version 1.6 (versions 1.2 to 1.5 are read)."},
      {version(4) + blocks, "[DEFINITIONS]"}, // no definitions section at all
      {version(4) + "[DEFINITIONS]\nName x\n" + blocks,
       "the required definition RadiofrequencyRasterTime is missing."},
      {version(4) + rasters + blocks + "[RF]\n1 100 1 0 0 0 0\n",
       "[RF] line 13: expected 8 fields (id amp mag_id phase_id time_id delay freq phase), "
       "found 7."},
      {version(4) + rasters + blocks + "[TRAP]\n1 1e3 x 0 10 0\n",
       "[TRAP] line 13: field 3 \"x\" is not a number."},
      {version(4) + rasters + "[BLOCKS]\n1 1 0 3 0 0 0 0\n",
       "[BLOCKS] line 11: block 1 refers to event 3, which [GRADIENTS] or [TRAP] does not define."},
      {version(4) + rasters + "[BLOCKS]\n1 1 1 0 0 0 0 0\n[RF]\n1 100 4 0 0 0 0 0\n",
       "[RF] line 13: magnitude shape 4 is not defined in [SHAPES]."},
      {version(4) + rasters + "[BLOCKS]\n1 1 0 1 0 0 0 0\n[TRAP]\n1 1e3 10 0 10 0\n",
       "[BLOCKS] line 11: an event of block 1 lasts 20 us, longer than the block's 10 us."},
      {version(4) + rasters + blocks + "[DELAYS]\n1 10\n",
       "[DELAYS] line 12: format 1.4 and later has no [DELAYS] section."},
      {version(4) + rasters + blocks + "[PHYSICS]\n",
       "[PHYSICS] line 12: unknown section [PHYSICS]."},
      {version(4) + rasters + blocks + "[SHAPES]\nshape_id 1\nnum_samples 3\n1\n",
       "[SHAPES] line 13: the shape decompresses to 1 samples, not the 3 of num_samples."},
      {version(5) + rasters + "RequiredExtensions RF_SHIMMING\n" + blocks,
       "[DEFINITIONS] line 10: the required extension RF_SHIMMING is not supported."},
      {version(4) + rasters + blocks + "[ADC]\n1 10 0 0 0 0\n",
       "[ADC] line 13: the dwell time is not positive."},
      {version(4) + rasters + blocks + "[TRAP]\n1 1 1 1 1 1\n2 1 1 1 1 1\n1 1 1 1 1 1\n",
       "[TRAP] line 15: gradient id 1 is defined twice."},
      {version(4) + rasters + blocks + "[ADC]\n1 10 100 -5 0 0\n",
       "[ADC] line 13: field 4 is a negative time: -5."},
      {version(4) + rasters + "[BLOCKS]\n1 1 0 1 0 0 0 0\n[TRAP]\n1 1e3 1e308 1e308 0 0\n",
       "[BLOCKS] line 11: the gradient's times add up beyond the range of numbers."},
      // Counts that would ask for absurd memory are errors, not allocations.
      {version(4) + rasters + blocks + "[SHAPES]\nshape_id 1\nnum_samples 1000000000000000\n1\n2\n",
       "the shape decompresses to 2 samples, not the 1000000000000000 of num_samples."},
      {version(4) + rasters +
           "[BLOCKS]\n1 1 1 0 0 0 0 0\n[RF]\n1 100 1 0 2 0 0 0\n[SHAPES]\n"
           "shape_id 1\nnum_samples 2\n1\n1\nshape_id 2\nnum_samples 2\n0\n1e15\n",
       "[BLOCKS] line 11: the RF pulse of block 1 lasts longer than the block."},
      // Labels: names the format does not know, flags used as counters, dangling references.
      {version(4) + rasters + blocks + "[EXTENSIONS]\nextension LABELSET 1\n1 3 LINE\n",
       "[EXTENSIONS] line 14: unknown label \"LINE\" (the labels are LIN, PAR, SLC"},
      {version(4) + rasters + blocks + "[EXTENSIONS]\nextension LABELINC 1\n1 1 NAV\n",
       "[EXTENSIONS] line 14: the flag NAV cannot be incremented, only set."},
      {version(4) + rasters + blocks + "[EXTENSIONS]\nextension LABELSET 1\n1 2 REV\n",
       "[EXTENSIONS] line 14: the flag REV is set to 2: flags take 0 or 1."},
      {version(4) + rasters + blocks + "[EXTENSIONS]\nextension LABELSET 1\n1 3000000000 LIN\n",
       "[EXTENSIONS] line 14: the label value 3000000000 is beyond the 32-bit range."},
      {version(4) + rasters + blocks + "[EXTENSIONS]\nextension LABELSET 1\n1 3\n",
       "[EXTENSIONS] line 14: expected 3 fields (id value label), found 2."},
      {version(4) + rasters +
           "[BLOCKS]\n1 1 0 0 0 0 0 1\n[EXTENSIONS]\n1 1 2 0\n"
           "extension LABELSET 1\n1 3 LIN\n",
       "[EXTENSIONS] line 13: LABELSET object 2 is not defined."},
      {version(4) + rasters +
           "[BLOCKS]\n1 1 0 0 0 0 0 1\n2 1 0 0 0 0 0 1\n[EXTENSIONS]\n"
           "1 1 1 0\nextension LABELINC 1\n1 2147483647 PAR\n",
       "[BLOCKS] line 12: block 2: the counter PAR leaves the 32-bit range (4294967294)."},
      {version(4) + rasters + "[BLOCKS]\n1 9223372036854775807 0 0 0 0 0 0\n2 1 0 0 0 0 0 0\n",
       "[BLOCKS] line 12: the block durations add up beyond the range of numbers (over "
       "9223372036854775807 BlockDurationRaster units)."},
  };
  for (const Case &c : cases)
    EXPECT_THAT(error_of(c.text), HasSubstr(c.message)) << c.text;
}

TEST(PulseqReader, AFileThatCannotBeReadIsNamed) {
  EXPECT_THROW(
      {
        try {
          compile_pulseq_sequence("/nonexistent/none.seq");
        } catch (const std::runtime_error &e) {
          EXPECT_STREQ(e.what(),
                       "Failed to read file:\"/nonexistent/none.seq\".\nNo such file or directory");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(is_pulseq_path("a/b.seq"));
  EXPECT_FALSE(is_pulseq_path("a/b.seq.py"));
}

} // namespace
} // namespace vortiq
