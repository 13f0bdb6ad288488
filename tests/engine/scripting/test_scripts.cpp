// Scripts run through the embedded runtime and compiled in this process: what the tamsel module
// records, as the timeline shows it, and the k-space geometry of the example sequences.
#include "scripting/script_sequence.hpp"

#include <pybind11/embed.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <signal.h>
#include <stdlib.h>

namespace py = pybind11;

namespace vortiq {
namespace {

using ::testing::ElementsAre;

class ScriptTest : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/vortiq-scripting-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string &file, const std::string &text) {
    const auto path = dir_ / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "import tamsel\n" << text;
    return path.string();
  }

  CompiledSequence run(const std::string &body) {
    return compile_script_sequence(write("s.py", body));
  }

  std::filesystem::path dir_;
};

template <class Kind> std::vector<Kind> events_of(const CompiledSequence &compiled) {
  std::vector<Kind> picked;
  for (const Event &e : compiled.events)
    if (const auto *event = std::get_if<Kind>(&e))
      picked.push_back(*event);
  return picked;
}

std::vector<std::string> progress_texts(const CompiledSequence &compiled) {
  std::vector<std::string> texts;
  for (const InfoEvent &e : events_of<InfoEvent>(compiled))
    texts.push_back(e.text);
  return texts;
}

TEST_F(ScriptTest, GradCallFormsAndArgumentConversions) {
  const auto compiled = run(R"(
with tamsel.Sequence("calls", "2.1", "A. Author", license="CC0"):
    with tamsel.Block("b", 100):             # an int where a float is expected
        tamsel.GX(0, 1)                      # first form, risetime 0.0
        tamsel.GX(10, [1.0, 2.0, 3.0], 5.0)  # a three-element list: the waveform form
        tamsel.GY(20, ([7.0, 8.0], ["pe"]), risetime=2)  # a pair: a table value
    with tamsel.Main():
        with tamsel.Loop("pe", 2):
            tamsel.BlockRef("b")
)");
  EXPECT_EQ(compiled.name, "calls");
  EXPECT_EQ(compiled.version, "2.1");
  EXPECT_EQ(compiled.author, "A. Author");
  EXPECT_EQ(compiled.license, "CC0");
  std::vector<std::string> placed;
  for (const GradEvent &g : events_of<GradEvent>(compiled))
    placed.push_back(g.grad_id + "@" + std::to_string(static_cast<int>(g.time)) + "=" +
                     std::to_string(static_cast<int>(g.value)) + "/" +
                     std::to_string(static_cast<int>(g.risetime)));
  EXPECT_THAT(placed,
              ElementsAre("Gx@0=1/0", "Gx@10=1/0", "Gx@15=2/0", "Gx@20=3/0", "Gy@20=7/2",
                          "Gx@100=1/0", "Gx@110=1/0", "Gx@115=2/0", "Gx@120=3/0", "Gy@120=8/2"));
  EXPECT_EQ(compiled.gradient_axis("Gy").gy_factor, 1.0);
}

TEST_F(ScriptTest, RfAndAcquisitionRecordings) {
  const auto compiled = run(R"(
with tamsel.Sequence("rf"):
    with tamsel.Block("b", 50.0):
        tamsel.RF(1.0, [1.0, 1j], 2.0, factor=3.0, channels=[0])
        tamsel.AD(5.0, ([16, 32], ["c"]), 4.0, phase=0.25, frequency=1.5)
    with tamsel.Main():
        with tamsel.Constant("c", 2, 1):
            tamsel.BlockRef("b")
)");
  const auto rf = events_of<RFEvent>(compiled).at(0);
  EXPECT_EQ(rf.time, 1.0);
  ASSERT_EQ(rf.samples.size(), 2u);
  EXPECT_NEAR(rf.samples[1].imag(), 3.0, 1e-15);
  const auto ad = events_of<ADEvent>(compiled).at(0);
  EXPECT_EQ(ad.points, 32); // Constant n = 1 selects the second entry
  EXPECT_EQ(ad.phase, 0.25);
  EXPECT_EQ(ad.frequency, 1.5);
  EXPECT_THAT(progress_texts(compiled), ElementsAre("c: 1 / 2"));
}

// Labels set by AD calls, plain or from tables: each window sees what its call set and what
// earlier windows (in timeline order, not recording order) left.
TEST_F(ScriptTest, AcquisitionLabelsFromScripts) {
  const auto compiled = run(R"(
with tamsel.Sequence("labels"):
    with tamsel.Block("line", 100.0):
        tamsel.AD(50.0, 4, 1.0, labels={"LIN": ([3, 1, 2], ["pe"]), "REV": ([0, 1, 0], ["pe"])})
        tamsel.AD(-50.0, 4, 1.0)                       # placed before the labelled window
    with tamsel.Block("noise", 10.0):
        tamsel.AD(0.0, 4, 1.0, labels={"NOISE": 1, "SLC": -2})
    with tamsel.Main():
        tamsel.BlockRef("noise")
        tamsel.WaitFor(100.0)
        with tamsel.Loop("pe", 3):
            tamsel.BlockRef("line")
)");
  ASSERT_EQ(compiled.labels.size(), 7u);
  std::vector<std::string> states;
  for (std::size_t k = 0; k < compiled.labels.size(); ++k) {
    const AcquisitionLabels &l = compiled.label_state(k);
    states.push_back(std::to_string(l.value(Label::LIN)) + "/" +
                     std::to_string(l.value(Label::REV)) + "/" +
                     std::to_string(l.value(Label::NOISE)) + "/" + std::to_string(l.said.size()));
  }
  EXPECT_THAT(states, ElementsAre("0/0/1/2", "0/0/1/0", "3/0/1/2", "3/0/1/0", "1/1/1/2", "1/1/1/0",
                                  "2/0/1/2"));
  EXPECT_EQ(compiled.label_state(6).value(Label::SLC), -2);
  EXPECT_TRUE(compiled.label_state(1).was_named(Label::SLC));
  EXPECT_FALSE(compiled.label_state(1).was_named(Label::LIN));
  // Names are checked at the call; values once they are placed.
  try {
    run(R"(
with tamsel.Sequence("bad"):
    with tamsel.Block("b", 10.0):
        tamsel.AD(0.0, 1, 1.0, labels={"LINE": 1})
)");
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("unknown label \"LINE\"; the labels are LIN, "));
  }
  try {
    run(R"(
with tamsel.Sequence("bad"):
    with tamsel.Block("b", 10.0):
        tamsel.AD(20.0, 1, 1.0, labels={"NAV": 3})
    with tamsel.Main():
        tamsel.BlockRef("b")
)");
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "tamsel runtime error occurred. The acquisition at 20 us: the flag "
                           "NAV is set to 3: flags take 0 or 1.");
  }
}

// A declared system refuses what its scanner cannot play, naming the event, where the script
// recorded it and where it was placed; without one the same script compiles.
TEST_F(ScriptTest, SystemRasterAndLimitErrors) {
  struct Case {
    const char *items; // block items, one per line, under a block "b" of 2000 us
    const char *message;
  };
  const std::vector<Case> cases = {
      {"tamsel.GX(5.0, 1.0, 10.0)", "The Gx set-point at 5 us is off the 10 us gradient raster "
                                    "(recorded at \"SCRIPT\", line 6; placed at pe 0 of 2)."},
      {"tamsel.GX(10.0, 1.0, 15.0)",
       "The Gx set-point at 10 us ramps over 15 us, not a whole number of 10 us gradient rasters"},
      {"tamsel.GY(0.0, [1.0, 2.0], 15.0, 10.0)",
       "The Gy waveform at 0 us has a sample spacing of 15 us, not a whole number of 10 us"},
      {"tamsel.RF(0.5, [1.0], 10.0)", "The RF pulse at 0.5 us starts off the 1 us RF raster"},
      {"tamsel.RF(0.0, [1.0], 2.5)",
       "The RF pulse at 0 us has a sample spacing of 2.5 us, not a whole number of 1 us RF"},
      {"tamsel.AD(100.0, 4, 0.15)",
       "The acquisition at 100 us has a dwell time of 0.15 us, not a whole number of 0.1 us ADC"},
      {"tamsel.AD(20.0, 4, 1.0)",
       "The acquisition at 20 us would start its first dwell time at 19.5 us: the Pulseq format "
       "puts sample n at (n + 0.5) dwell times after a delay of whole microseconds"},
      {"tamsel.GX(0.0, 50.0, 1000.0)",
       "The Gx set-point at 0 us (recorded at \"SCRIPT\", line 6; placed at pe 0 of 2) takes the "
       "gradients beyond the system's max_gradient of 40 mT/m: the x gradient exceeds it from "
       "800 us, up to 50 mT/m."},
      {"tamsel.GZ(100.0, 30.0, 100.0)",
       "The Gz set-point at 100 us (recorded at \"SCRIPT\", line 6; placed at pe 0 of 2) takes "
       "the gradients beyond the system's max_slew of 150 T/m/s: the z gradient ramps at 300 "
       "T/m/s from 100 us to 200 us (0 to 30 mT/m)."},
      {"tamsel.GX(0.0, 1.0)",
       "max_slew of 150 T/m/s: the x gradient jumps from 0 to 1 mT/m at 0 us."},
      {"tamsel.Grad('oblique', 0.6, 0.8, 0.0)(0.0, 60.0, 1000.0)",
       "The oblique set-point at 0 us (recorded at \"SCRIPT\", line 6; placed at pe 0 of 2) takes "
       "the gradients beyond the system's max_gradient of 40 mT/m: the y gradient exceeds it "
       "from 833.33 us, up to 48 mT/m."},
      {"tamsel.GY(0.0, ([10.0, 50.0], [\"pe\"]), 1000.0)\n        tamsel.GY(1000.0, 0.0, 1000.0)",
       "The Gy set-point at 2000 us (recorded at \"SCRIPT\", line 6; placed at pe 1 of 2) takes "
       "the gradients beyond the system's max_gradient of 40 mT/m: the y gradient exceeds it from "
       "2800 us, up to 50 mT/m."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.items);
    const std::string body = std::string(R"(
system = tamsel.System(max_gradient=40.0, max_slew=150.0)
with tamsel.Sequence("checked", system=SYSTEM):
    with tamsel.Block("b", 2000.0):
        )") + c.items + R"(
    with tamsel.Main():
        with tamsel.Loop("pe", 2):
            tamsel.BlockRef("b")
)";
    const auto with_system = [&](const char *system) {
      std::string text = body;
      text.replace(text.find("SYSTEM"), 6, system);
      return text;
    };
    EXPECT_NO_THROW(run(with_system("None")));
    try {
      run(with_system("system"));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
      std::string message = c.message;
      if (const auto at = message.find("SCRIPT"); at != std::string::npos)
        message.replace(at, 6, (dir_ / "s.py").string());
      EXPECT_THAT(e.what(), ::testing::HasSubstr(message));
      EXPECT_THAT(e.what(), ::testing::StartsWith("tamsel runtime error occurred. The "));
    }
  }
  // A system's rasters and limits reach the compiled sequence.
  const auto compiled = run(R"(
with tamsel.Sequence("raster", system=tamsel.System(max_slew=200.0, gradient_raster=4.0)):
    with tamsel.Block("b", 40.0):
        tamsel.GX(4.0, 0.4, 4.0)
    with tamsel.Main():
        tamsel.BlockRef("b")
)");
  EXPECT_TRUE(compiled.system.declared);
  EXPECT_EQ(compiled.system.rasters.gradient, 4.0);
  EXPECT_EQ(compiled.system.limits.max_slew, 200.0);
  EXPECT_FALSE(compiled.system.limits.max_gradient);
}

// The declared system and the trapezoids designed within it, as a script sees them.
TEST_F(ScriptTest, SystemAndTrapezoidFromAScript) {
  const auto compiled = run(R"(
system = tamsel.System(max_gradient=40.0, max_slew=150.0)
assert (system.max_gradient, system.max_slew, system.gradient_raster, system.rf_raster,
        system.adc_raster, system.block_raster) == (40.0, 150.0, 10.0, 1.0, 0.1, 10.0)
lobe = tamsel.Trapezoid(system, area=20000.0)
assert (lobe.rise_time, lobe.flat_time, lobe.fall_time) == (270.0, 230.0, 270.0), lobe
assert abs(lobe.area - 20000.0) < 1e-9 and lobe.duration == 770.0
read = tamsel.Trapezoid(system, flat_area=9174.0, flat_time=1280.0)
assert read.rise_time == 50.0 and abs(read.flat_area - 9174.0) < 1e-9
for bad, text in ((lambda: tamsel.System(max_slew=-1.0), "max_slew must be a positive number"),
                  (lambda: tamsel.Trapezoid(system, area=5e4, duration=500.0), "the shortest lasts"),
                  (lambda: tamsel.Trapezoid(system), "give area")):
    try:
        bad()
        raise AssertionError(text)
    except RuntimeError as e:
        assert text in str(e), str(e)
with tamsel.Sequence("lobes", system=system):
    with tamsel.Block("b", 2000.0):
        lobe.record(tamsel.GX, 100.0)
        lobe.record(tamsel.GY, ([0.0, 10.0], ["pe"]), amplitude=([-20.0, 20.0], ["pe"]))
    with tamsel.Main():
        with tamsel.Loop("pe", 2):
            tamsel.BlockRef("b")
)");
  std::vector<std::string> placed;
  for (const GradEvent &g : events_of<GradEvent>(compiled))
    placed.push_back(g.grad_id + "@" + std::to_string(static_cast<int>(g.time)) + "=" +
                     std::to_string(static_cast<int>(g.value)) + "/" +
                     std::to_string(static_cast<int>(g.risetime)));
  EXPECT_THAT(placed,
              ElementsAre("Gy@0=-20/270", "Gx@100=40/270", "Gy@500=0/270", "Gx@600=0/270",
                          "Gy@2010=20/270", "Gx@2100=40/270", "Gy@2510=0/270", "Gx@2600=0/270"));
}

TEST_F(ScriptTest, LoopsMainAndBlockOrder) {
  // Main twice: the first loop's items are lost. The block is defined after the loop that
  // references it; the test loop is recorded but never compiled.
  const auto compiled = run(R"(
with tamsel.Sequence("loops"):
    with tamsel.Main():
        tamsel.BlockRef("lost")
    with tamsel.Main():
        with tamsel.Loop("up", 2):
            tamsel.BlockRef("b")
        with tamsel.Loop("down", 4, 3, -1, -1):
            tamsel.WaitFor(1.0)
        tamsel.WaitFor(5.0)
    with tamsel.Test():
        tamsel.BlockRef("lost")
    with tamsel.Block("b", 10.0):
        tamsel.GZ(0.0, 1.0)
)");
  EXPECT_THAT(progress_texts(compiled), ElementsAre("up: 0 / 2", "up: 1 / 2", "down: 3 / 4",
                                                    "down: 2 / 4", "down: 1 / 4", "down: 0 / 4"));
  EXPECT_EQ(compiled.clock, 29.0);
}

TEST_F(ScriptTest, CompileErrorsReachTheCaller) {
  try {
    run(R"(
with tamsel.Sequence("missing"):
    with tamsel.Main():
        tamsel.BlockRef("nowhere")
)");
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Error: No such block id: \"nowhere\".");
  }
}

TEST_F(ScriptTest, FailureRestoresCwdAndKeepsItsSequence) {
  const auto before = std::filesystem::current_path();
  const auto failing = write("sub/fail.py", R"(
with tamsel.Sequence("partial"):
    with tamsel.Block("b", 1.0):
        tamsel.GX(0.0, 1.0)
    with tamsel.Main():
        tamsel.BlockRef("b")
        raise ValueError("late")
)");
  EXPECT_THROW(compile_script_sequence(failing), std::runtime_error);
  EXPECT_EQ(std::filesystem::current_path(), before);
  // The sequence handed over on the way out is what a script without a sequence compiles.
  const CompiledSequence next = compile_script_sequence(write("none.py", "pass\n"));
  EXPECT_EQ(next.name, "partial");
  EXPECT_EQ(events_of<GradEvent>(next).size(), 1u);
}

TEST_F(ScriptTest, PythonHandlesInterruptsOnlyWhileAScriptRuns) {
  const auto disposition = [](int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
  };
  ASSERT_EQ(disposition(SIGINT), SIG_DFL);
  const auto compiled = run(R"(
import os, signal
try:
    os.kill(os.getpid(), signal.SIGINT)
    for _ in range(1000000):
        pass
    name = "not interrupted"
except KeyboardInterrupt:
    name = "interrupted"
with tamsel.Sequence(name):
    with tamsel.Main():
        pass
)");
  EXPECT_EQ(compiled.name, "interrupted");
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
  EXPECT_EQ(disposition(SIGPIPE), SIG_DFL);
}

// Reference integration of the compiled gradients: each id's amplitude is the polyline through
// its set-points, ramping linearly over `risetime` from the amplitude reached at the event.
class GradientPaths {
public:
  explicit GradientPaths(const CompiledSequence &compiled) : compiled_(compiled) {
    for (const GradEvent &g : events_of<GradEvent>(compiled)) {
      auto &path = paths_[g.grad_id];
      const double start = path.empty() ? 0.0 : amplitude(path, g.time);
      while (!path.empty() && path.back().first > g.time)
        path.pop_back(); // a new event cuts the running ramp
      path.emplace_back(g.time, start);
      path.emplace_back(g.time + g.risetime, g.value);
    }
  }

  // Gradient moment vector from t0 to t1 (mT/m x us), summed over ids with their axis factors.
  std::array<double, 3> moment(double t0, double t1) const {
    std::array<double, 3> m{};
    for (const auto &[id, path] : paths_) {
      const double area = integral(path, t1) - integral(path, t0);
      const GradAxis &axis = compiled_.gradient_axis(id);
      m[0] += axis.gx_factor * area;
      m[1] += axis.gy_factor * area;
      m[2] += axis.gz_factor * area;
    }
    return m;
  }

private:
  using Path = std::vector<std::pair<double, double>>;

  static double amplitude(const Path &path, double t) {
    double a = 0.0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i].first > t) {
        if (i == 0)
          return 0.0;
        const auto [t0, a0] = path[i - 1];
        const auto [t1, a1] = path[i];
        return a0 + (a1 - a0) * (t - t0) / (t1 - t0);
      }
      a = path[i].second;
    }
    return a;
  }

  // Integral of the amplitude from time 0 to t, piece by linear piece (a jump is a piece of
  // zero length).
  static double integral(const Path &path, double t) {
    double sum = 0.0;
    for (std::size_t i = 1; i < path.size() && path[i - 1].first < t; ++i) {
      const auto [t0, a0] = path[i - 1];
      const auto [t1, a1] = path[i];
      if (t1 == t0)
        continue;
      const double end = std::min(t1, t);
      sum += 0.5 * (a0 + (a0 + (a1 - a0) * (end - t0) / (t1 - t0))) * (end - t0);
    }
    if (!path.empty() && t > path.back().first)
      sum += path.back().second * (t - path.back().first);
    return sum;
  }

  const CompiledSequence &compiled_;
  std::map<std::string, Path> paths_;
};

double script_constant(const char *name) {
  return py::module_::import("__main__").attr(name).cast<double>();
}

double nutation(const RFEvent &rf) {
  std::complex<double> area = 0.0;
  for (const auto &w : rf.samples)
    area += w * rf.pitch;
  return 2.0 * std::numbers::pi * 42.577478518e-6 * std::abs(area);
}

double rf_end(const RFEvent &rf) {
  return rf.time + static_cast<double>(rf.samples.size()) * rf.pitch;
}
double rf_centre(const RFEvent &rf) { return 0.5 * (rf.time + rf_end(rf)); }

struct Acquired {
  ADEvent ad;
  RFEvent last_rf;    // the pulse the k-space position counts from
  RFEvent excitation; // the pulse the echo time counts from
};

// Every acquisition with the RF pulses before it: an excitation is any pulse that is not a
// refocusing pulse (nutation not near 180 degrees).
std::vector<Acquired> acquisitions(const CompiledSequence &compiled) {
  std::vector<Acquired> found;
  const RFEvent *last = nullptr, *excitation = nullptr;
  for (const Event &e : compiled.events) {
    if (const auto *rf = std::get_if<RFEvent>(&e)) {
      last = rf;
      if (std::abs(nutation(*rf) - std::numbers::pi) > 0.1)
        excitation = rf;
    } else if (const auto *ad = std::get_if<ADEvent>(&e)) {
      found.push_back({*ad, *last, *excitation});
    }
  }
  return found;
}

// Line L must hold ky = L - 64 and sample s kx = s - 64 (one step being 1/FOV), counted from
// the end of the last pulse; the echo top (sample 64) lies TE after the excitation's centre.
void expect_cartesian_geometry(const CompiledSequence &compiled) {
  const double matrix = script_constant("MATRIX");
  const double steps_per_moment = 42.577478518e-6 * script_constant("FOV_MM");
  const double te = script_constant("TE_US");
  const GradientPaths gradients(compiled);
  const auto lines = acquisitions(compiled);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(matrix));
  // Moments reach ~2e4 mT/m x us; summing a few dozen trapezoids in double keeps the error
  // near 1e-11 steps, so 1e-8 steps is a strict check of the geometry.
  constexpr double kStepTolerance = 1e-8;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const ADEvent &ad = lines[line].ad;
    ASSERT_EQ(ad.points, static_cast<int>(matrix));
    const double from = rf_end(lines[line].last_rf);
    for (int s = 0; s < ad.points; s += 9) {
      const auto m = gradients.moment(from, ad.time + s * ad.pitch);
      EXPECT_NEAR(m[0] * steps_per_moment, s - matrix / 2, kStepTolerance) << line << " " << s;
      EXPECT_NEAR(m[1] * steps_per_moment, static_cast<double>(line) - matrix / 2, kStepTolerance)
          << line << " " << s;
    }
    EXPECT_NEAR(ad.time + matrix / 2 * ad.pitch - rf_centre(lines[line].excitation), te, 1e-9);
  }
}

std::string example(const char *file) {
  return std::string(KIT_SOURCE_DIR) + "/examples/sequences/" + file;
}

TEST(Examples, GradientEchoHasCartesianGeometry) {
  const CompiledSequence compiled = compile_script_sequence(example("gradient_echo_2d.py"));
  EXPECT_EQ(compiled.name, "gradient echo 2d");
  expect_cartesian_geometry(compiled);
  const auto lines = acquisitions(compiled);
  const double flip = script_constant("FLIP_DEG") * std::numbers::pi / 180.0;
  const double dummies = script_constant("DUMMY_SCANS");
  const bool rf_spoiling = script_constant("RF_SPOILING") != 0.0;
  for (std::size_t line = 0; line < lines.size(); ++line) {
    const RFEvent &rf = lines[line].excitation;
    EXPECT_NEAR(nutation(rf), flip, 1e-12);
    // RF spoiling: quadratic phase, and the receiver follows the transmitter.
    const double n = dummies + static_cast<double>(line);
    const double phase =
        rf_spoiling ? std::fmod(117.0 * n * (n + 1) / 2, 360.0) * std::numbers::pi / 180.0 : 0.0;
    EXPECT_NEAR(
        std::remainder(std::arg(rf.samples[rf.samples.size() / 2]) - phase, 2 * std::numbers::pi),
        0.0, 1e-12);
    // The receiver follows the transmitter and adds pi on odd lines, which with half the
    // sampling rate as its frequency centres the image for the viewers.
    const double centring = static_cast<double>(line % 2) * std::numbers::pi;
    EXPECT_NEAR(std::remainder(lines[line].ad.phase - phase - centring, 2 * std::numbers::pi), 0.0,
                1e-12);
    EXPECT_NEAR(lines[line].ad.frequency, 500.0 / script_constant("DWELL_US"), 1e-12);
  }
  const auto texts = progress_texts(compiled);
  EXPECT_EQ(texts.front(), "dummy:  0 / 16");
  EXPECT_EQ(texts.back(), "pe: 127 / 128");
  EXPECT_EQ(compiled.clock, (dummies + 128) * script_constant("TR_US"));
}

TEST(Examples, SpinEchoRefocusesAtHalfTheEchoTime) {
  const CompiledSequence compiled = compile_script_sequence(example("spin_echo_2d.py"));
  EXPECT_EQ(compiled.name, "spin echo 2d");
  expect_cartesian_geometry(compiled);
  const GradientPaths gradients(compiled);
  for (const Acquired &line : acquisitions(compiled)) {
    EXPECT_NEAR(nutation(line.excitation), std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(nutation(line.last_rf), std::numbers::pi, 1e-12);
    EXPECT_NEAR(rf_centre(line.last_rf) - rf_centre(line.excitation), script_constant("TE_US") / 2,
                1e-9);
    // Nothing in x or y between the pulses that the refocusing pulse would invert.
    const auto between = gradients.moment(rf_end(line.excitation), line.last_rf.time);
    EXPECT_EQ(between[0], 0.0);
    EXPECT_EQ(between[1], 0.0);
  }
}

} // namespace
} // namespace vortiq
