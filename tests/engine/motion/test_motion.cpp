// The rigid path, its table reader and the moving frame's integrals: the path against its own
// rows, every refusal of the reader naming its line, and the frame's moments against a plain
// float64 integration of G . r(t) in the scanner's frame for points of a moving body.
#include "common/physical_constants.hpp"
#include "motion/motion_file.hpp"
#include "motion/moving_frame.hpp"
#include "motion/moving_isochromats.hpp"
#include "motion/rigid_motion.hpp"
#include "timeline/kspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vortiq {
namespace {

using ::testing::HasSubstr;

constexpr double degree = pi / 180.0;

MotionRow row(double t_us, Vector3 d, Vector3 angles_deg) {
  return {t_us, d, {angles_deg[0] * degree, angles_deg[1] * degree, angles_deg[2] * degree}};
}

TEST(RigidPath, LinearBetweenRowsHeldOutsideAndRepeatedWithAPeriod) {
  const RigidMotion path({row(100, {0, 0, 0}, {0, 0, 0}), row(300, {2, -4, 6}, {0, 0, 90})},
                         std::nullopt);
  EXPECT_EQ(path.at(-50).translation, (Vector3{0, 0, 0}));
  EXPECT_EQ(path.at(200).translation, (Vector3{1, -2, 3}));
  EXPECT_NEAR(path.at(200).rotation[2], 45 * degree, 1e-15);
  EXPECT_EQ(path.at(1e9).translation, (Vector3{2, -4, 6}));
  EXPECT_TRUE(path.rotates() && path.translates());
  EXPECT_NEAR(path.max_angular_rate(), 90 * degree / 200, 1e-18);
  const MotionPiece middle = path.piece(150);
  EXPECT_EQ(middle.begin, 100);
  EXPECT_EQ(middle.end, 300);
  EXPECT_TRUE(std::isinf(path.piece(400).end) && std::isinf(path.piece(0).begin));

  // Periodic: the table repeats every 500 us; after the last row it holds until the period ends.
  const RigidMotion periodic(path.rows(), 500.0);
  EXPECT_EQ(periodic.at(1200).translation, (Vector3{1, -2, 3})); // 1200 = 2 x 500 + 200
  EXPECT_EQ(periodic.at(1450).translation, (Vector3{2, -4, 6}));
  EXPECT_EQ(periodic.at(1050).translation, (Vector3{0, 0, 0}));
  EXPECT_EQ(periodic.piece(1450).end, 1500);
  EXPECT_EQ(periodic.piece(1010).begin, 1000);
}

TEST(RigidPath, RotationMatrixTurnsXThenYThenZRightHanded) {
  const auto apply = [](const Matrix3 &r, Vector3 v) {
    Vector3 out{};
    for (int i = 0; i < 3; ++i)
      out[i] = r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2];
    return out;
  };
  const auto near = [](Vector3 a, Vector3 b) {
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(a[i], b[i], 1e-15) << i;
  };
  near(apply(rotation_matrix({0, 0, pi / 2}), {1, 0, 0}), {0, 1, 0}); // about z: x to y
  near(apply(rotation_matrix({pi / 2, 0, 0}), {0, 1, 0}), {0, 0, 1}); // about x: y to z
  near(apply(rotation_matrix({0, pi / 2, 0}), {0, 0, 1}), {1, 0, 0}); // about y: z to x
  // x first, then z: y turns to z about x, and z stays put about z.
  near(apply(rotation_matrix({pi / 2, 0, pi / 2}), {0, 1, 0}), {0, 0, 1});
  near(apply(rotation_matrix({pi / 2, 0, pi / 2}), {1, 0, 0}), {0, 1, 0});
}

struct Refusal {
  const char *what;
  std::vector<MotionRow> rows;
  std::optional<double> period;
  std::optional<std::size_t> row;
  const char *text;
};

TEST(RigidPath, UnusableTablesAreRefusedNamingTheRow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const MotionRow a = row(0, {0, 0, 0}, {0, 0, 0}), b = row(1000, {1, 0, 0}, {0, 0, 0});
  const Refusal cases[] = {
      {"empty", {}, std::nullopt, std::nullopt, "it holds no rows"},
      {"unsorted", {b, a}, std::nullopt, 1, "time 0 ms comes after the previous row's 1 ms"},
      {"duplicate", {a, b, b}, std::nullopt, 2, "time 1 ms repeats the previous row's 1 ms"},
      {"nan",
       {a, row(5, {0, nan, 0}, {0, 0, 0})},
       std::nullopt,
       1,
       "the translation y is not finite (nan)"},
      {"inf",
       {row(5, {0, 0, 0}, {0, 0, -inf})},
       std::nullopt,
       0,
       "the rotation about z is not finite (-inf)"},
      {"nan time", {row(nan, {0, 0, 0}, {0, 0, 0})}, std::nullopt, 0, "the time is not finite"},
      {"short period", {a, b}, 999.0, 1, "the period is shorter than the table"},
      {"zero period", {a, b}, 0.0, std::nullopt, "the period 0 ms is not a positive finite time"},
      {"tiny period", {a}, 0.5, std::nullopt, "the period 0.0005 ms is shorter than 0.001 ms"},
      {"negative start", {row(-1, {0, 0, 0}, {0, 0, 0}), b}, 2000.0, 0, "lies before 0"},
      // A turn of 1e60 degrees between rows once made the body-frame integrals endless.
      {"huge turn",
       {a, row(100, {0, 0, 0}, {1e60, 0, 0})},
       std::nullopt,
       1,
       "more than 1000 turns"},
      {"turns summed over axes",
       {a, row(100, {0, 0, 0}, {180000, 180000, 1})},
       std::nullopt,
       1,
       "changes by 360001 degrees"},
  };
  for (const Refusal &c : cases) {
    const auto problem = motion_problem(c.rows, c.period);
    ASSERT_TRUE(problem) << c.what;
    EXPECT_EQ(problem->row, c.row) << c.what;
    EXPECT_THAT(problem->text, HasSubstr(c.text)) << c.what;
    EXPECT_THROW(RigidMotion(c.rows, c.period), std::invalid_argument) << c.what;
  }
  EXPECT_FALSE(motion_problem({a, b}, 1000.0)); // the last row may lie on the period
  EXPECT_FALSE(motion_problem({a, row(100, {0, 0, 0}, {0, 0, 3000})}, std::nullopt));
}

TEST(MotionFile, ReadsTheOtherSimulatorsLayoutInEngineUnits) {
  const std::string text = "   0.0000000e+00   0.0000000e+00   0.0000000e+00\n"
                           "0 0 0 0 0 0 0\n"
                           "\n# a comment line\n"
                           "0.1 0 1.0e-2 0 0 0 90   # trailing note\r\n"
                           "  0.3\t0 0.03 0 45 0 0\n";
  const RigidMotion path = parse_motion_text(text, "t.dat", std::nullopt);
  ASSERT_EQ(path.rows().size(), 3u);
  EXPECT_EQ(path.rows()[1].time, 100.0); // ms to us from the decimal text, rounded once
  EXPECT_EQ(path.rows()[2].time, 300.0);
  EXPECT_EQ(path.rows()[1].translation[1], 0.01);
  EXPECT_EQ(path.rows()[1].rotation[2], 90 * (pi / 180.0));
  EXPECT_EQ(path.rows()[2].rotation[0], 45 * (pi / 180.0));
  EXPECT_EQ(parse_motion_text(text, "t.dat", 2000.0).period(), 2000.0);
}

TEST(MotionFile, MalformedTablesAreRefusedNamingFileAndLine) {
  const std::pair<const char *, const char *> cases[] = {
      {"0 0 0 0 0 0 0\n1 0 0\n", "line 2: expected 7 numbers (time in ms, translation x y z in "
                                 "mm, rotation about x y z in degrees), found 3."},
      {"1 2 3\n", "line 1: expected 7 numbers"}, // only three zeros are a leading line
      {"0 0 0 0 0 0 0\n1 0 abc 0 0 0 0\n",
       "line 2: \"abc\" is not a number (column 3, the translation y)."},
      {"0 0 0 0 0 0 0\n1 0 0 0 0 0 nan\n", "line 2: the rotation about z is not finite (nan)."},
      {"0 0 0 0 0 0 1e999\n", "line 1: the rotation about z is not finite (1e999)."},
      {"0 0 0 0 0 0 0\n\n2 0 0 0 0 0 0\n1 0 0 0 0 0 0\n",
       "line 4: time 1 ms comes after the previous row's 2 ms: times must increase."},
      {"0 0 0 0 0 0 0\n0 1 0 0 0 0 0\n", "line 2: time 0 ms repeats the previous row's 0 ms"},
      {"0 0 0\n# nothing else\n", "Invalid motion file:\"m.txt\": it holds no rows."},
      {"", "Invalid motion file:\"m.txt\": it holds no rows."},
      {"0x10 0 0 0 0 0 0\n", "line 1: \"0x10\" is not a number (column 1, the time)."},
  };
  for (const auto &[text, message] : cases) {
    try {
      parse_motion_text(text, "m.txt", std::nullopt);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error &e) {
      EXPECT_THAT(e.what(), HasSubstr(message)) << text;
      EXPECT_THAT(e.what(), HasSubstr("Invalid motion file:\"m.txt\"")) << text;
    }
  }
  try {
    parse_motion_text("0 0 0 0 0 0 0\n5 1 0 0 0 0 0\n", "m.txt", 4000.0);
    ADD_FAILURE() << "a period shorter than the table was accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Invalid motion file:\"m.txt\" line 2: time 5 ms lies beyond the "
                           "period of 4 ms: the period is shorter than the table.");
  }
  EXPECT_THROW(read_motion_file("/nonexistent/m.txt", std::nullopt), std::runtime_error);
  EXPECT_THROW(read_motion_file("/dev/null", std::nullopt), std::runtime_error);
}

// A sequence of ramps on three axis-mixing channels, for the frame's integrals.
CompiledSequence ramps() {
  CompiledSequence s;
  s.gradients["a"] = {1.0, 0.0, 0.5};
  s.gradients["b"] = {0.0, 1.0, 0.0};
  s.gradients["c"] = {0.3, -0.2, 1.0};
  const std::tuple<const char *, double, double, double> events[] = {
      {"a", 10, 12, 40}, {"b", 25, -8, 20},  {"c", 60, 5, 0},   {"a", 130, -3, 70},
      {"b", 200, 6, 35}, {"c", 260, -9, 15}, {"a", 330, 0, 25}, {"b", 400, 0, 10}};
  for (const auto &[id, t, v, r] : events)
    s.events.push_back(GradEvent{id, t, v, r});
  return s;
}

// The lab gradient at t, interpolated between the axes' corners.
struct LabGradient {
  explicit LabGradient(const CompiledSequence &s) : axes(axis_waveforms(axis_corners(s))) {}
  Moment at(double t) const {
    return {axes[0].at(t, Side::right), axes[1].at(t, Side::right), axes[2].at(t, Side::right)};
  }
  std::array<Waveform, 3> axes;
};

// The identity the frame rests on: for points r0 of a body on a turning and translating path,
// gamma times the integral of G . r(t) in the scanner's frame, summed here by a fine midpoint rule
// in float64, equals moment . r0 + common; and with a velocity v in the body's frame the first
// moment adds v . first_moment.
TEST(MovingFrame, BodyFrameMomentsGiveThePhaseOfEveryPointOfTheMovingBody) {
  const CompiledSequence s = ramps();
  auto path = std::make_shared<const RigidMotion>(
      std::vector<MotionRow>{row(0, {0, 0, 0}, {0, 0, 0}), row(150, {3, -1, 2}, {10, -5, 40}),
                             row(380, {-2, 4, 1}, {-20, 15, 70})},
      std::nullopt);
  const MovingFrame frame(s, path);
  const LabGradient lab(s);
  const double gamma = radians_per_moment_mm();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> coordinate(-60, 60), speed(-0.05, 0.05);
  const double a = 17, b = 421, reference = 5; // across every corner of both
  const FrameIntegrals f = frame.integrate(a, b, reference);
  for (int trial = 0; trial < 5; ++trial) {
    const Vector3 r0{coordinate(rng), coordinate(rng), coordinate(rng)};
    const Vector3 v{speed(rng), speed(rng), speed(rng)}; // mm/us in the body's frame
    double phase = 0;
    const int steps = 404000; // 1 ns: every corner of both lies on a step's edge
    const double h = (b - a) / steps;
    for (int k = 0; k < steps; ++k) {
      const double t = a + (k + 0.5) * h;
      const MotionRow pose = path->at(t);
      const Matrix3 r = rotation_matrix(pose.rotation);
      const Moment g = lab.at(t);
      for (int i = 0; i < 3; ++i) {
        double body = 0;
        for (int j = 0; j < 3; ++j)
          body += r[i][j] * (r0[j] + v[j] * (t - reference));
        phase += gamma * g[i] * (body + pose.translation[i]) * h;
      }
    }
    double predicted = f.common;
    for (int i = 0; i < 3; ++i)
      predicted += gamma * (f.moment[i] * r0[i] + f.first_moment[i] * v[i]);
    // The midpoint rule's own error on 1 ns steps is h^2 / 24 of the second derivative: below
    // 1e-9 rad here; the sum's rounding over 4e5 terms about 1e-11 of the 40 rad.
    EXPECT_NEAR(phase, predicted, 1e-8) << trial;
  }
  // Integrals add over adjoining intervals and negate backwards.
  const FrameIntegrals left = frame.integrate(a, 222.5, reference);
  const FrameIntegrals right = frame.integrate(222.5, b, reference);
  const FrameIntegrals back = frame.integrate(b, a, reference);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(left.moment[i] + right.moment[i], f.moment[i], 1e-10);
    EXPECT_NEAR(left.first_moment[i] + right.first_moment[i], f.first_moment[i], 1e-7);
    EXPECT_EQ(back.moment[i], -f.moment[i]);
  }
  EXPECT_NEAR(left.common + right.common, f.common, 1e-12);
  EXPECT_TRUE(frame.turns(10, 20) && !MovingFrame(s, nullptr).turns(10, 20));
}

// A still body: the moment is the lab moment, the first moment its closed form.
TEST(MovingFrame, WithoutAPathTheMomentIsTheLabMoment) {
  const CompiledSequence s = ramps();
  const MovingFrame frame(s, nullptr);
  const AxisMoments lab(axis_corners(s));
  for (const auto &[a, b] : {std::pair{0.0, 500.0}, {33.3, 61.0}, {61.0, 61.0}, {450.0, 900.0}}) {
    const FrameIntegrals f = frame.integrate(a, b, a);
    const Moment ma = lab.at(a), mb = lab.at(b);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(f.moment[i], mb[i] - ma[i], 1e-10) << a << " " << i;
    EXPECT_EQ(f.common, 0.0);
  }
  // A constant gradient G from t0 on: the first moment about t0 over [t0, t0 + T] is G T^2 / 2.
  CompiledSequence constant;
  constant.gradients["x"] = {1, 0, 0};
  constant.events.push_back(GradEvent{"x", 100, 4.0, 0});
  const FrameIntegrals f = MovingFrame(constant, nullptr).integrate(100, 300, 100);
  EXPECT_DOUBLE_EQ(f.first_moment[0], 4.0 * 200 * 200 / 2);
}

// Flow: an isochromat moves by v dt, one that leaves the box re-enters at the opposite face with
// its equilibrium magnetisation, and one that stands still keeps its bits.
TEST(MovingIsochromats, AdvanceMovesWrapsAndRefreshes) {
  double x[3] = {0.5, 9.5, -3.0}, y[3] = {0, 0, 0}, z[3] = {0, 0, 0};
  float gx[3] = {0.5f, 9.5f, -3.0f}, gy[3] = {}, gz[3] = {};
  const float vx[3] = {0.25f, 0.25f, 0.0f}, vy[3] = {}, vz[3] = {};
  const float m0[3] = {1, 2, 3};
  float mx[3] = {0.1f, 0.2f, 0.3f}, my[3] = {0.4f, 0.5f, 0.6f}, mz[3] = {0.7f, 0.8f, 0.9f};
  MovingView v;
  v.count = 3;
  v.x = x, v.y = y, v.z = z, v.gx = gx, v.gy = gy, v.gz = gz, v.vx = vx, v.vy = vy, v.vz = vz;
  v.m0 = m0, v.mx = mx, v.my = my, v.mz = mz;
  v.box.low[0] = -10, v.box.size[0] = 20;
  v.box.low[1] = v.box.low[2] = -1, v.box.size[1] = v.box.size[2] = 2;
  advance(v, 2.0);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(gx[0], 1.0f);
  EXPECT_EQ(mx[0], 0.1f); // still inside: the magnetisation is its own
  EXPECT_EQ(x[1], -10.0); // 10.0 is the far face: it re-enters at the near one
  EXPECT_EQ(mx[1], 0.0f);
  EXPECT_EQ(my[1], 0.0f);
  EXPECT_EQ(mz[1], 2.0f);
  EXPECT_EQ(x[2], -3.0);
  EXPECT_EQ(mz[2], 0.9f);
  advance(v, -100.0);    // backwards across the near face, by more than the box
  EXPECT_EQ(x[0], -4.0); // 1 - 25 = -24, re-entered 20 further on
  EXPECT_EQ(mz[0], 1.0f);
}

} // namespace
} // namespace vortiq
