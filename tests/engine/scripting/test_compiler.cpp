// The compiler's timeline for small recorded sequences, built directly in C++.
#include "recording.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace vortiq {
namespace {

using namespace vortiq::testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::vector<std::string> progress_texts(const CompiledSequence &compiled) {
  std::vector<std::string> texts;
  for (const Event &e : compiled.events)
    if (const auto *info = std::get_if<InfoEvent>(&e))
      texts.push_back(info->text);
  return texts;
}

std::vector<double> grad_times(const CompiledSequence &compiled) {
  std::vector<double> times;
  for (const Event &e : compiled.events)
    if (const auto *g = std::get_if<GradEvent>(&e))
      times.push_back(g->time);
  return times;
}

std::string compile_error(const tamsel::Sequence &script) {
  try {
    compile(script);
  } catch (const std::runtime_error &e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Compiler, WorkedExampleOfTwoIterationsWithWaitUntil) {
  const auto compiled = compile(sequence({block("b", 10.0, {grad(gx, 0.0, 1.0)})},
                                         {nested(loop("pe", 2, {ref("b"), wait_until(50.0)}))}));
  ASSERT_EQ(compiled.events.size(), 4u);
  EXPECT_EQ(std::get<GradEvent>(compiled.events[0]).time, 0.0);
  EXPECT_EQ(std::get<InfoEvent>(compiled.events[1]).time, 50.0);
  EXPECT_EQ(std::get<InfoEvent>(compiled.events[1]).text, "pe: 0 / 2");
  EXPECT_EQ(std::get<GradEvent>(compiled.events[2]).time, 50.0);
  EXPECT_EQ(std::get<InfoEvent>(compiled.events[3]).time, 100.0);
  EXPECT_EQ(std::get<InfoEvent>(compiled.events[3]).text, "pe: 1 / 2");
  EXPECT_EQ(compiled.clock, 100.0);
  EXPECT_EQ(compiled.name, "test");
}

TEST(Compiler, WaitsMoveTheClock) {
  // A wait until a time already passed changes nothing; a negative wait for moves back.
  const auto compiled =
      compile(sequence({block("long", 30.0), block("mark", 0.0, {grad(gx, 0.0, 1.0)})},
                       {ref("long"), wait_until(10.0), ref("mark"), wait_for(-5.0), ref("mark")}));
  EXPECT_THAT(grad_times(compiled), ElementsAre(25.0, 30.0));
  EXPECT_EQ(compiled.clock, 25.0);
}

TEST(Compiler, ItemsMayLieOutsideTheirBlock) {
  const auto compiled = compile(sequence(
      {block("b", 10.0, {grad(gx, 15.0, 2.0), grad(gx, -5.0, 1.0)})}, {wait_for(3.0), ref("b")}));
  EXPECT_THAT(grad_times(compiled), ElementsAre(-2.0, 18.0));
  EXPECT_EQ(compiled.clock, 13.0);
}

TEST(Compiler, WaveformSetPointsArePitchApart) {
  const auto compiled = compile(
      sequence({block("w", 0.0, {waveform(gx, 1.0, std::vector<double>{4, 3, 2, 1}, 2.0, 0.5)})},
               {wait_for(10.0), ref("w")}));
  ASSERT_EQ(compiled.events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto &g = std::get<GradEvent>(compiled.events[i]);
    EXPECT_EQ(g.grad_id, "Gx");
    EXPECT_EQ(g.time, 11.0 + 2.0 * static_cast<double>(i));
    EXPECT_EQ(g.value, 4.0 - static_cast<double>(i));
    EXPECT_EQ(g.risetime, 0.5);
  }
}

TEST(Compiler, RfFactorAndPhaseApplyOnce) {
  const std::vector<std::complex<double>> w{{1.0, 0.0}};
  const auto compiled = compile(
      sequence({block("p", 0.0, {rf(4.0, w, 10.0, 2.0, std::numbers::pi / 2)})}, {ref("p")}));
  const auto &event = std::get<RFEvent>(compiled.events.at(0));
  EXPECT_EQ(event.time, 4.0);
  EXPECT_EQ(event.pitch, 10.0);
  ASSERT_EQ(event.samples.size(), 1u);
  EXPECT_NEAR(event.samples[0].real(), 0.0, 1e-15);
  EXPECT_NEAR(event.samples[0].imag(), 2.0, 1e-15);
}

TEST(Compiler, RfSamplesMatchThePolarForm) {
  std::vector<std::complex<double>> w;
  for (int i = 0; i < 300; ++i)
    w.emplace_back(std::sin(0.1 * i) * 3.0, i % 7 == 0 ? 0.0 : std::cos(0.37 * i));
  w[5] = 0.0;
  const double factor = 1.7, phase = -0.4, frequency = 3.25, pitch = 4.0;
  // Twice, so the second pulse reuses the cached rotation table.
  const auto compiled = compile(sequence(
      {block("p", 2000.0, {rf(0.0, w, pitch, factor, phase, frequency)})}, {ref("p"), ref("p")}));
  ASSERT_EQ(compiled.events.size(), 2u);
  for (const Event &e : compiled.events) {
    const auto &samples = std::get<RFEvent>(e).samples;
    ASSERT_EQ(samples.size(), w.size());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(samples.data()) % 64, 0u);
    const double step = frequency * 0.006283185307179587 * pitch;
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Reference: the polar form written out. The angles reach about 60 rad, so both forms
      // carry ~1e-14 absolute rounding; 1e-12 leaves room without hiding a wrong rotation.
      const double magnitude = factor * std::hypot(w[i].real(), w[i].imag());
      const double angle =
          std::atan2(w[i].imag(), w[i].real()) + phase + static_cast<double>(i) * step;
      EXPECT_NEAR(samples[i].real(), magnitude * std::cos(angle), 1e-12) << i;
      EXPECT_NEAR(samples[i].imag(), magnitude * std::sin(angle), 1e-12) << i;
    }
  }
}

TEST(Compiler, EmptyRfWaveformGivesAnEventWithoutSamples) {
  const auto compiled = compile(
      sequence({block("p", 0.0, {rf(0.0, std::vector<std::complex<double>>{}, 1.0)})}, {ref("p")}));
  EXPECT_TRUE(std::get<RFEvent>(compiled.events.at(0)).samples.empty());
}

TEST(Compiler, AcquisitionFieldsPassThrough) {
  tamsel::ADItem item{7.0, 128, 10.0, 0.5, 1.25, -2.0, std::vector<std::int32_t>{0, 1}, {}, ""};
  const auto compiled = compile(sequence({block("a", 0.0, {item})}, {ref("a")}));
  const auto &e = std::get<ADEvent>(compiled.events.at(0));
  EXPECT_EQ(e.time, 7.0);
  EXPECT_EQ(e.points, 128);
  EXPECT_EQ(e.pitch, 10.0);
  EXPECT_EQ(e.factor, 0.5);
  EXPECT_EQ(e.phase, 1.25);
  EXPECT_EQ(e.frequency, -2.0);
}

TEST(Compiler, FirstPlacedGradientFixesTheAxis) {
  const tamsel::Grad first_defined{"G", 1, 0, 0}, first_placed{"G", 0, 1, 0};
  const tamsel::Grad unused{"Gw", 0, 0, 1};
  const auto compiled =
      compile(sequence({block("a", 0.0, {grad(first_defined, 0.0, 1.0)}),
                        block("b", 0.0, {grad(first_placed, 0.0, 1.0)}),
                        block("w", 0.0, {waveform(unused, 0.0, std::vector<double>{}, 1.0)})},
                       {ref("b"), ref("a"), ref("w")}));
  EXPECT_EQ(compiled.gradient_axis("G").gx_factor, 0.0);
  EXPECT_EQ(compiled.gradient_axis("G").gy_factor, 1.0);
  EXPECT_EQ(compiled.gradient_axis("Gw").gz_factor, 1.0); // an empty waveform registers its id
  EXPECT_EQ(compiled.gradients.size(), 2u);
  try {
    compiled.gradient_axis("Gq");
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Error: No such gradient id: \"Gq\".");
  }
}

TEST(Compiler, EqualTimesSortByKindThenKeepTheirOrder) {
  const tamsel::Grad g2{"G2", 0, 1, 0};
  const auto compiled = compile(sequence(
      {block("b", 5.0,
             {ad(5.0, 4, 1.0), rf(5.0, std::vector<std::complex<double>>{1.0}, 1.0),
              grad(g2, 5.0, 1.0), grad(gx, 5.0, 2.0), grad(g2, 5.0, 3.0), grad(gx, 1.0, 4.0)})},
      {nested(loop("x", 1, {ref("b")}))}));
  std::vector<std::string> order;
  for (const Event &e : compiled.events) {
    std::visit(
        [&](const auto &event) {
          using T = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<T, GradEvent>)
            order.push_back(event.grad_id + "=" + std::to_string(static_cast<int>(event.value)));
          else if constexpr (std::is_same_v<T, RFEvent>)
            order.push_back("rf");
          else if constexpr (std::is_same_v<T, ADEvent>)
            order.push_back("ad");
          else
            order.push_back("info");
        },
        e);
  }
  EXPECT_THAT(order, ElementsAre("Gx=4", "info", "G2=1", "Gx=2", "G2=3", "rf", "ad"));
}

TEST(Compiler, BlockLookup) {
  const auto twice = compile(sequence(
      {block("b", 0.0, {grad(gx, 0.0, 1.0)}), block("b", 0.0, {grad(gx, 0.0, 2.0)})}, {ref("b")}));
  EXPECT_EQ(std::get<GradEvent>(twice.events.at(0)).value, 1.0);
  EXPECT_EQ(compile_error(sequence({block("b", 0.0)}, {ref("b"), ref("nope")})),
            "Error: No such block id: \"nope\".");
}

struct ProgressCase {
  tamsel::Loop tree; // below the main loop
  std::vector<std::string> texts;
};

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, TextsMarkEveryIterationEnd) {
  const auto compiled = compile(sequence({}, {nested(GetParam().tree)}));
  EXPECT_EQ(progress_texts(compiled), GetParam().texts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Progress,
    ::testing::Values(
        ProgressCase{loop("slice", 4, {nested(loop("pe", 128, {}, 5, 6))}, 2, 3),
                     {"slice: 2 / 4, pe:   5 / 128", "slice: 2 / 4"}},
        ProgressCase{loop("l", 4, {}), {"l: 0 / 4", "l: 1 / 4", "l: 2 / 4", "l: 3 / 4"}},
        ProgressCase{loop("l", 4, {}, 3, -1, -1), {"l: 3 / 4", "l: 2 / 4", "l: 1 / 4", "l: 0 / 4"}},
        ProgressCase{loop("l", 10, {}, 0, 5, 2), {"l:  0 / 10", "l:  2 / 10", "l:  4 / 10"}},
        ProgressCase{loop("r", 10, {}, -2, 0), {"r: -2 / 10", "r: -1 / 10"}},
        ProgressCase{loop("c", 256, {}, 7, 8), {"c:   7 / 256"}}, // a Constant loop
        ProgressCase{loop("c", 5, {}, 123, 124), {"c: 123 / 5"}},
        ProgressCase{loop("z", 0, {}, 0, 1), {"z: 0 / 0"}},
        ProgressCase{loop("n", -3, {}, 0, 1), {"n: 0 / -3"}},
        ProgressCase{loop("e", 4, {}, 2, 2), {}},     // begin at end: no iteration
        ProgressCase{loop("e", 4, {}, 1, 2, 0), {}},  // step 0, begin below end
        ProgressCase{loop("e", 4, {}, 1, 2, -1), {}}, // counting down from below the end
        ProgressCase{loop("top", 1, {}, 2147483646, 2147483647), {"top: 2147483646 / 1"}}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST(Compiler, MainLoopPrintsNoProgress) {
  const auto compiled = compile(sequence({block("b", 10.0)}, {ref("b"), ref("b")}));
  EXPECT_TRUE(compiled.events.empty());
  EXPECT_EQ(compiled.clock, 20.0);
}

TEST(Compiler, TablesFollowTheCountersOfTheReference) {
  // Constant("c", 256, 7) around "pe" 0..2: entry 7 * 3 + counter of a 4096-entry table.
  std::vector<double> values(4096);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<double>(i);
  const auto compiled =
      compile(sequence({block("b", 1.0, {grad(gx, 0.0, table(values, {"c", "pe"}))})},
                       {nested(loop("c", 256, {nested(loop("pe", 3, {ref("b")}))}, 7, 8))}));
  std::vector<double> picked;
  for (const Event &e : compiled.events)
    if (const auto *g = std::get_if<GradEvent>(&e))
      picked.push_back(g->value);
  EXPECT_THAT(picked, ElementsAre(7 * 3 + 0, 7 * 3 + 1, 7 * 3 + 2));
}

TEST(Compiler, ReservesExactlyTheEventsItMakes) {
  // Waveform lengths vary with the counter, so the count has to walk the iterations.
  const ParamFloatList varying = ParamTable<std::vector<double>>{{{1.0}, {1.0, 2.0, 3.0}}, {"pe"}};
  const auto compiled = compile(
      sequence({block("w", 10.0, {waveform(gx, 0.0, varying, 1.0), ad(0.0, 8, 1.0)}),
                block("f", 10.0,
                      {grad(gx, 0.0, 1.0), rf(0.0, std::vector<std::complex<double>>{1.0}, 1.0)})},
               {nested(loop("s", 3, {nested(loop("pe", 5, {ref("w"), ref("f")}))}))}));
  // Per s iteration: set-points 1 + 3 + 1 + 3 + 1, then AD, grad, RF and progress per pe
  // iteration, and the s progress line.
  EXPECT_EQ(compiled.events.size(), 3u * (9 + 4 * 5 + 1));
  EXPECT_EQ(compiled.events.capacity(), compiled.events.size());
}

TEST(Compiler, RejectsWhatCannotBeCompiled) {
  const auto with_table = [](std::vector<std::string> names, std::vector<double> values) {
    return block("t", 1.0, {grad(gx, 0.0, table(std::move(values), std::move(names)))});
  };
  tamsel::Sequence no_main = sequence({}, {});
  no_main.main_loop.reset();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ParamFloatList varying = ParamTable<std::vector<double>>{{{1.0}, {1.0, 2.0}}, {"a"}};
  const struct {
    tamsel::Sequence script;
    const char *message_start;
  } cases[] = {
      {no_main, "tamsel runtime error occurred. The sequence \"test\" has no main loop"},
      {sequence({}, {nested(loop("spin", 4, {}, 5, 3, 0))}),
       "tamsel runtime error occurred. Loop \"spin\" never ends (step 0 with begin beyond end): "
       "begin 5, end 3, step 0."},
      {sequence({}, {nested(loop("up", 4, {}, 0, 2147483647, 1 << 30))}),
       "tamsel runtime error occurred. Loop \"up\" has a counter that leaves the 32-bit range"},
      {sequence({}, {nested(loop("down", 4, {}, -1, -2147483647 - 1, -(1 << 30)))}),
       "tamsel runtime error occurred. Loop \"down\" has a counter that leaves the 32-bit range"},
      // A loop is checked even where no iteration would reach it.
      {sequence({}, {nested(loop("never", 1, {nested(loop("spin", 1, {}, 1, 0, 0))}, 0, 0))}),
       "tamsel runtime error occurred. Loop \"spin\" never ends"},
      {sequence({block("a", 0.0, {ad(0.0, -5, 1.0)})}, {ref("a")}),
       "tamsel runtime error occurred. An acquisition has a negative number of points (-5)."},
      {sequence({with_table({}, {})}, {ref("t")}),
       "tamsel runtime error occurred. A parametric table has an empty list of values."},
      {sequence({with_table({"pe"}, {1.0})}, {ref("t")}), "tamsel runtime error occurred."},
      // "a" encloses the first reference only; the second one cannot see it.
      {sequence({with_table({"a"}, {1.0})},
                {nested(loop("a", 1, {ref("t")})), nested(loop("b", 1, {ref("t")}))}),
       "tamsel runtime error occurred."},
      {sequence({},
                {nested(loop("a", 1, {nested(loop("b", 1, {}, 0, 2147483647))}, 0, 2147483647))}),
       "tamsel runtime error occurred. The sequence unrolls into more events than memory can "
       "hold"},
      {sequence({block("v", 0.0, {waveform(gx, 0.0, varying, 1.0)})},
                {nested(loop("a", 1, {nested(loop("b", 1, {ref("v")}, 0, 2147483647))}, 0,
                             2147483647))}),
       "tamsel runtime error occurred. The sequence unrolls into more events than memory can "
       "hold"},
      {sequence({block("b", nan, {grad(gx, 0.0, 1.0)})}, {ref("b"), ref("b")}),
       "tamsel runtime error occurred. An event lies at a time that is not a finite number"},
      // Samples that never end would make every later pulse and window be skipped.
      {sequence({block("r", 0.0, {rf(5.0, std::vector<std::complex<double>>{1.0, 1.0}, inf)})},
                {ref("r")}),
       "tamsel runtime error occurred. The RF pulse at 5 us has 2 samples inf us apart: they end "
       "beyond the range of times. Give a finite sample spacing."},
      {sequence({block("r", 0.0, {rf(0.0, std::vector<std::complex<double>>{1.0, 1.0}, 1e308)})},
                {ref("r")}),
       "tamsel runtime error occurred. The RF pulse at 0 us has 2 samples 1e+308 us apart"},
      {sequence({block("a", 0.0, {ad(20.0, 1, inf)})}, {ref("a")}),
       "tamsel runtime error occurred. The acquisition at 20 us has 1 sample inf us apart"},
  };
  for (const auto &c : cases)
    EXPECT_THAT(compile_error(c.script), StartsWith(c.message_start));
  // The loop id at fault and the loops that do enclose the placement (a table recorded from C++
  // has no script line).
  EXPECT_EQ(
      compile_error(sequence({with_table({"pe"}, {1.0})}, {nested(loop("slice", 2, {ref("t")}))})),
      "tamsel runtime error occurred. The table names the loop \"pe\", but no loop around "
      "this placement has that id (the loops around it: \"Main\", \"slice\").");
}

} // namespace
} // namespace vortiq
