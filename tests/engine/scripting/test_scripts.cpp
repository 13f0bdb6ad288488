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
