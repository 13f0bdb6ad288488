// Moving phantoms: the engine against the float64 reference, which integrates G . r(t) of every
// isochromat in the scanner's frame (reference_body.hpp) instead of the engine's body-frame
// moments and common phase; both builds of the kernel bodies bit for bit on the moving paths;
// the signals on any thread count; and the bipolar gradient's flow phase gamma M1 v.
//
// Tolerance: as in accuracy_test.cpp, errors relative to the full scale (sum of gain x m0). The
// engine's share of the error is its float32 rounding of phases and magnetisation, about 1e-6
// for these timelines (accuracy_test.cpp's estimate); motion adds the rounding of the common
// phase (up to 40 rad here, 2.4e-6 rad) and of the flow phase v . M1 (up to some 100 rad for the
// fastest isochromats, 6e-6 rad), both of the order of the phases already there. The tolerance
// 1e-5 is the static one; a wrong sign of a rotation, of the common phase or of the first moment
// gives 1e-2 or more, a first moment about the wrong time 1e-3.
#include "engine_run.hpp"
#include "solver/kernel_paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <tuple>
#include <vector>

namespace vortiq::testing {
namespace {

constexpr double tolerance = 1e-5;
constexpr double degree = pi / 180.0;
// Position units (phase per unit moment) per millimetre.
const double per_mm = 2e-6 * pi * gyromagnetic_ratio;

MotionRow pose(double t_us, Vector3 mm, Vector3 degrees) {
  return {t_us, mm, {degrees[0] * degree, degrees[1] * degree, degrees[2] * degree}};
}

// Spread isochromats (256 mm field of view, z spread too) on a rigid path.
IsochromatSet on_path(std::vector<MotionRow> rows, std::optional<double> period, std::size_t n,
                      std::size_t channels, unsigned seed) {
  IsochromatSet set = spread_isochromats(n, channels, seed);
  std::mt19937 rng(seed + 100);
  std::uniform_real_distribution<float> z(-20, 20);
  for (std::size_t i = 0; i < n; ++i)
    set.gz[i] = static_cast<float>(z(rng) * per_mm);
  set.motion.rigid = std::make_shared<const RigidMotion>(std::move(rows), period);
  return set;
}

// Flowing isochromats: velocities (mm/s) up to `speed` along random directions, every position
// kept in the 256 mm box of the field of view (z: 64 mm), which fast isochromats leave and
// re-enter.
void make_flowing(IsochromatSet &set, std::size_t n, double speed, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> v(-speed, speed);
  IsochromatMotion &m = set.motion;
  const std::size_t padded = set.size();
  for (FloatArray *a : {&m.vx, &m.vy, &m.vz})
    a->assign(padded, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    m.vx[i] = static_cast<float>(v(rng) * 1e-6 * per_mm);
    m.vy[i] = static_cast<float>(v(rng) * 1e-6 * per_mm);
    m.vz[i] = static_cast<float>(v(rng) * 1e-6 * per_mm);
  }
  m.x.assign(set.gx.begin(), set.gx.end());
  m.y.assign(set.gy.begin(), set.gy.end());
  m.z.assign(set.gz.begin(), set.gz.end());
  const double extents[3] = {256, 256, 64};
  for (int a = 0; a < 3; ++a) {
    m.box.low[a] = -0.5 * extents[a] * per_mm;
    m.box.size[a] = extents[a] * per_mm;
  }
}

// Eight lines of a gradient echo with ramps through the windows (arbitrary gradients) and a
// constant-gradient window at the end, two receive channels' worth of timeline.
std::shared_ptr<const CompiledSequence> gradient_echo(bool ramps_in_windows = true) {
  GradientEcho g;
  g.lines = 8;
  g.columns = 70; // a full 64-sample block and a tail
  g.tr = 4000;
  g.flip = pi / 5;
  g.adc_on_ramps = ramps_in_windows;
  SequenceBuilder b;
  add_gradient_echo(b, g);
  b.grad("x", 8 * 4000 + 10, 1.0).adc(8 * 4000 + 20, 75, 7); // a constant-gradient window
  return b.build();
}

// A path that translates and turns about all three axes while the lines play.
std::vector<MotionRow> turning_path() {
  return {pose(0, {0, 0, 0}, {0, 0, 0}), pose(9000, {3, -2, 1}, {4, -3, 10}),
          pose(26000, {-1, 2.5, -2}, {-2, 6, 25}), pose(40000, {0.5, 0, 1}, {0, 0, 30})};
}

TEST(MotionAccuracy, RigidPathsMatchTheReference) {
  struct Case {
    const char *what;
    std::vector<MotionRow> rows;
    std::optional<double> period;
  };
  const Case cases[] = {
      {"turning and translating", turning_path(), std::nullopt},
      {"translation only",
       {pose(0, {0, 0, 0}, {0, 0, 0}), pose(33000, {6, -4, 2}, {0, 0, 0})},
       std::nullopt},
      {"rotation only",
       {pose(0, {0, 0, 0}, {0, 0, -20}), pose(30000, {0, 0, 0}, {10, 0, 35})},
       std::nullopt},
      // Slow enough for plateau windows to take the quadratic class.
      {"a slow turn",
       {pose(0, {0, 0, 0}, {0, 0, 0}), pose(40000, {1, 0, 0}, {0.3, 0, 1})},
       std::nullopt},
      {"periodic, three periods",
       {pose(0, {0, 0, 0}, {0, 0, 0}), pose(6000, {2, 1, 0}, {0, 5, 8})},
       11000.0},
  };
  for (const Case &c : cases)
    for (const bool ramps : {true, false}) // arbitrary, or mostly quadratic, windows
      EXPECT_LT(reference_error(on_path(c.rows, c.period, 600, 2, 7), gradient_echo(ramps)),
                tolerance)
          << c.what << (ramps ? ", ramps in the windows" : ", plateau windows");
}

TEST(MotionAccuracy, FlowMatchesTheReference) {
  for (const double speed : {50.0, 2000.0}) { // mm/s; the faster leave the box and re-enter
    IsochromatSet set = spread_isochromats(700, 2, 9);
    make_flowing(set, 700, speed, 10);
    for (const bool ramps : {true, false})
      EXPECT_LT(reference_error(set, gradient_echo(ramps)), tolerance) << speed << " " << ramps;
  }
  // Flow on a turning, translating body.
  IsochromatSet both = on_path(turning_path(), std::nullopt, 500, 1, 11);
  make_flowing(both, 500, 300, 12);
  EXPECT_LT(reference_error(both, gradient_echo()), tolerance);
}

// Fast isochromats do re-enter: the case above would not test the box otherwise.
TEST(MotionAccuracy, FastFlowReentersTheBox) {
  IsochromatSet set = spread_isochromats(300, 1, 9);
  make_flowing(set, 300, 2000, 10);
  const EngineRun run = run_engine(set, gradient_echo());
  std::size_t inside = 0, moved_far = 0;
  const MotionBox &box = run.solver->set.motion.box;
  for (std::size_t i = 0; i < 300; ++i) {
    const double z = run.solver->set.motion.z[i];
    inside += z >= box.low[2] && z < box.low[2] + box.size[2];
    // Straight on from z = 0 to the end of the last pulse, 7 x 4000 + 160 us.
    const double straight = set.motion.vz[i] * 28160.0;
    moved_far += std::abs(z - straight) > 0.5 * box.size[2];
    EXPECT_EQ(run.solver->set.gz[i], static_cast<float>(z)) << i;
  }
  EXPECT_EQ(inside, 300u);
  EXPECT_GT(moved_far, 20u);
}

void expect_same_bits(const EngineRun &a, const EngineRun &b) {
  const Solver::Impl &s = *a.solver, &t = *b.solver;
  for (std::size_t c = 0; c < s.signals.size(); ++c) {
    ASSERT_EQ(s.signals[c].size(), t.signals[c].size());
    for (std::size_t k = 0; k < s.signals[c].size(); ++k)
      ASSERT_EQ(s.signals[c][k], t.signals[c][k]) << c << " " << k;
  }
  for (std::size_t i = 0; i < s.set.size(); ++i) {
    ASSERT_EQ(s.set.mx[i], t.set.mx[i]) << i;
    ASSERT_EQ(s.set.my[i], t.set.my[i]) << i;
    ASSERT_EQ(s.set.mz[i], t.set.mz[i]) << i;
    ASSERT_EQ(s.set.gx[i], t.set.gx[i]) << i;
  }
}

// The common-phase and the flowing builds of both kernels, AVX2 against portable.
TEST(MotionAccuracy, AvxAndPortableBuildsAgreeBitwiseOnMovingPhantoms) {
  if (avx2_kernel_path() == nullptr)
    GTEST_SKIP() << "processor without AVX2/FMA";
  IsochromatSet translating = on_path(
      {pose(0, {0, 0, 0}, {0, 0, 0}), pose(30000, {5, -3, 1}, {0, 0, 0})}, std::nullopt, 768, 2, 5);
  IsochromatSet flowing = on_path(turning_path(), std::nullopt, 768, 2, 6);
  make_flowing(flowing, 768, 1500, 7);
  IsochromatSet turning = on_path(turning_path(), std::nullopt, 768, 2, 8);
  IsochromatSet slowly = on_path({pose(0, {0, 0, 0}, {0, 0, 0}), pose(40000, {0, 0, 0}, {0, 0, 1})},
                                 std::nullopt, 768, 2, 9);
  IsochromatSet flowing_only = spread_isochromats(768, 2, 10);
  make_flowing(flowing_only, 768, 900, 11);
  for (const IsochromatSet *set : {&translating, &flowing, &turning, &slowly, &flowing_only})
    for (const bool ramps : {true, false}) { // arbitrary, constant and quadratic windows
      const auto seq = gradient_echo(ramps);
      expect_same_bits(run_engine(*set, seq, {.kernel_path = avx2_kernel_path()}),
                       run_engine(*set, seq, {.kernel_path = &portable_kernel_path()}));
    }
}

TEST(MotionAccuracy, MovingSignalsDoNotDependOnTheThreadCount) {
  IsochromatSet set = on_path(turning_path(), std::nullopt, 300 * 256, 1, 13);
  make_flowing(set, 300 * 256, 800, 14);
  const auto seq = gradient_echo();
  const EngineRun one = run_engine(set, seq, {.threads = 1});
  for (const int threads : {3, 0})
    expect_same_bits(one, run_engine(set, seq, {.threads = threads}));
}

// Area and first moment (about t = 0) of a trapezoid on [t0, t0 + 2r + p] of amplitude g, from
// its three linear pieces in closed form.
struct Lobe {
  double area, first;
};
Lobe trapezoid(double t0, double g, double r, double p) {
  const auto piece = [](double a, double b, double ga, double gb) {
    // The integral of G t over [a, b] for G linear from ga to gb: Simpson is exact for it.
    const double m = 0.5 * (a + b);
    return Lobe{0.5 * (ga + gb) * (b - a),
                (b - a) / 6 * (ga * a + 4 * 0.5 * (ga + gb) * m + gb * b)};
  };
  const Lobe up = piece(t0, t0 + r, 0, g), flat = piece(t0 + r, t0 + r + p, g, g),
             down = piece(t0 + r + p, t0 + 2 * r + p, g, 0);
  return {up.area + flat.area + down.area, up.first + flat.first + down.first};
}

// A spin moving at constant velocity v through a bipolar gradient (no net area) gains the phase
// gamma M1 . v, whatever its position: over a table of speeds, axes and lobe shapes, the
// engine's phase (against a still twin) is that within 1e-4 rad.
TEST(FlowPhase, BipolarGradientGivesGammaM1V) {
  struct Case {
    Vector3 axis;  // gradient direction
    double v_mm_s; // along `velocity`
    Vector3 velocity;
    double amplitude, ramp, plateau; // mT/m, us
  };
  const Case cases[] = {
      {{1, 0, 0}, 100, {1, 0, 0}, 20, 100, 800},
      {{0, 1, 0}, -350, {0, 1, 0}, 30, 150, 1200},
      {{0, 0, 1}, 1000, {0, 0, 1}, 10, 200, 600},
      {{0, 0, 1}, 20, {0, 0, 1}, 40, 250, 2000},
      {{1, 0, 0}, 500, {0, 1, 0}, 25, 100, 900}, // across the gradient: no phase
      {{0.6, 0, 0.8}, 250, {0, 0.6, 0.8}, 18, 120, 700},
  };
  for (const Case &c : cases) {
    SequenceBuilder b;
    b.axis("g", c.axis[0], c.axis[1], c.axis[2]);
    b.hard_pulse(0, pi / 2, 20, 10);
    const double t0 = 50, lobe = 2 * c.ramp + c.plateau;
    b.grad("g", t0, c.amplitude, c.ramp).grad("g", t0 + c.ramp + c.plateau, 0, c.ramp);
    b.grad("g", t0 + lobe, -c.amplitude, c.ramp)
        .grad("g", t0 + lobe + c.ramp + c.plateau, 0, c.ramp);
    b.adc(t0 + 2 * lobe + 30, 1, 1);
    // One isochromat off the isocentre, and its still twin.
    IsochromatSet set = make_isochromats(1, 1, [](std::size_t i, IsochromatSet &s) {
      s.gx[i] = static_cast<float>(12 * per_mm);
      s.gy[i] = static_cast<float>(-30 * per_mm);
      s.gz[i] = static_cast<float>(7 * per_mm);
    });
    IsochromatSet still = set;
    make_flowing(set, 0, 0, 1); // no velocity yet
    for (int a = 0; a < 3; ++a)
      (a == 0   ? set.motion.vx
       : a == 1 ? set.motion.vy
                : set.motion.vz)[0] = static_cast<float>(c.v_mm_s * c.velocity[a] * 1e-6 * per_mm);
    const auto seq = b.build();
    const std::complex<double> moving = run_engine(set, seq).solver->signals[0].at(0);
    const std::complex<double> fixed = run_engine(still, seq).solver->signals[0].at(0);
    const Lobe plus = trapezoid(t0, c.amplitude, c.ramp, c.plateau);
    const Lobe minus = trapezoid(t0 + lobe, -c.amplitude, c.ramp, c.plateau);
    ASSERT_NEAR(plus.area + minus.area, 0.0, 1e-9);
    double v_dot_axis = 0;
    for (int a = 0; a < 3; ++a)
      v_dot_axis += c.velocity[a] * c.axis[a];
    const double expected = per_mm * c.v_mm_s * 1e-6 * v_dot_axis * (plus.first + minus.first);
    const double measured = std::arg(moving / fixed);
    EXPECT_NEAR(std::remainder(measured - expected, 2 * pi), 0.0, 1e-4)
        << c.v_mm_s << " mm/s, expected " << expected << " rad";
  }
}

} // namespace
} // namespace vortiq::testing

namespace vortiq::testing {
namespace {

// A phantom from map files: a 16 x 16 x 2 grid of 8 mm voxels with tissue in a disc, a transmit
// field and two receive coils that vary across it, moving along `motion` (a table's text) and,
// with `flow`, a band flowing along x and z.
IsochromatSet moving_phantom(TempDir &dir, const std::string &motion, bool flow) {
  constexpr int n = 16, depth = 2;
  std::vector<float> pd, t1, t2, vx, vz, b1, c0, c1;
  for (int z = 0; z < depth; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const bool inside = std::hypot(x - 7.5, y - 7.5) < 6.5;
        pd.push_back(inside ? 0.5f + 0.03f * static_cast<float>(x) : 0.0f);
        t1.push_back(600.0f + 20.0f * static_cast<float>(y));
        t2.push_back(60.0f + 3.0f * static_cast<float>(x));
        vx.push_back(std::abs(y - 8) < 3 ? 600.0f : 0.0f); // mm/s
        vz.push_back(std::abs(x - 5) < 2 ? -250.0f : 0.0f);
        // (gain, phase) pairs: smooth over the grid, a phase that wraps in coil 1.
        for (float v : {0.8f + 0.02f * static_cast<float>(x + y), 0.1f * static_cast<float>(y)})
          b1.push_back(v);
        for (float v : {1.0f - 0.04f * static_cast<float>(x), 0.3f})
          c0.push_back(v);
        for (float v : {0.5f + 0.03f * static_cast<float>(y), static_cast<float>(2.9 - 0.15 * x)})
          c1.push_back(v);
      }
  Phantom p;
  p.dim = {n, n, depth};
  p.actual_dim = {128, 128, 16};
  p.subvoxel_dim = {2, 1, 1};
  const std::pair<MapFile *, std::vector<float> *> maps[] = {
      {&p.pd, &pd}, {&p.t1, &t1}, {&p.t2, &t2}, {&p.b1_plus, &b1}};
  int index = 0;
  for (auto [map, values] : maps) {
    map->fileName = dir.file("map" + std::to_string(index++) + ".raw");
    write_floats(map->fileName, *values);
  }
  p.b1_plus.dtype = DataType::complex64;
  p.b1_minus.clear();
  for (std::vector<float> *coil : {&c0, &c1}) {
    MapFile m{dir.file("coil" + std::to_string(index++) + ".raw")};
    m.dtype = DataType::complex64;
    write_floats(m.fileName, *coil);
    p.b1_minus.push_back(m);
  }
  if (flow) {
    p.vx.fileName = dir.file("vx.raw");
    p.vz.fileName = dir.file("vz.raw");
    write_floats(p.vx.fileName, vx);
    write_floats(p.vz.fileName, vz);
  }
  std::ofstream(dir.file("walk.txt")) << motion;
  p.motion.fileName = dir.file("walk.txt");
  return build_isochromat_set(p);
}

// The transmit field and the coils stay with the scanner: the engine samples them where the
// isochromats are at each pulse's and window's centre, as the reference does on its own.
TEST(ScannerFields, CoilsThatStayWithTheScannerMatchTheReference) {
  GradientEcho g;
  g.lines = 6;
  g.columns = 70;
  g.fov_mm = 128;
  g.tr = 5000;
  g.flip = pi / 4;
  g.adc_on_ramps = true;
  SequenceBuilder b;
  add_gradient_echo(b, g);
  const auto seq = b.build();
  const std::string nod = "0 0 0 0 0 0 0\n12 6 -9 1 4 -3 20\n30 -4 5 0 -2 6 35\n";
  // Slow enough that the fields stand for a few repetitions before they are sampled anew.
  const std::string drift = "0 0 0 0 0 0 0\n30 0.5 0 0 0 0 0.3\n";
  for (const auto &[table, flow] : {std::pair{nod, false}, {nod, true}, {drift, false}}) {
    TempDir dir;
    const IsochromatSet set = moving_phantom(dir, table, flow);
    ASSERT_TRUE(set.motion.scanner && set.motion.scanner->transmit);
    EXPECT_LT(reference_error(set, seq), tolerance) << table << flow;
  }
}

// A still body's uniform coils need no sampling; a moving body under a coil that varies sees
// the coil where it is: one voxel of tissue moved three voxels along x takes the gain there.
TEST(ScannerFields, AMovedVoxelTakesTheCoilGainWhereItIs) {
  constexpr int n = 8;
  TempDir dir;
  std::vector<float> pd(n, 0.0f), t(n, 1000.0f), coil;
  pd[2] = 1.0f;
  for (int x = 0; x < n; ++x)
    for (float v : {0.2f + 0.1f * static_cast<float>(x), 0.0f})
      coil.push_back(v);
  Phantom p;
  p.dim = {n, 1, 1};
  p.actual_dim = {80, 10, 10};
  const std::tuple<MapFile *, const char *, std::vector<float> *> maps[] = {
      {&p.pd, "pd.raw", &pd}, {&p.t1, "t1.raw", &t}, {&p.t2, "t2.raw", &t}};
  for (auto [map, name, values] : maps) {
    map->fileName = dir.file(name);
    write_floats(map->fileName, *values);
  }
  MapFile c{dir.file("coil.raw")};
  c.dtype = DataType::complex64;
  write_floats(c.fileName, coil);
  p.b1_minus = {c};
  SequenceBuilder b;
  b.hard_pulse(0, pi / 2, 20, 4).adc(100, 1, 1);
  const auto signal = [&](const char *table) {
    std::ofstream(dir.file("t.txt")) << table;
    p.motion.fileName = dir.file("t.txt");
    return std::abs(run_engine(build_isochromat_set(p), b.build()).solver->signals[0].at(0));
  };
  const double at_rest = signal("0 0 0 0 0 0 0\n");
  const double moved = signal("0 30 0 0 0 0 0\n"); // 30 mm: voxel 2 to voxel 5
  // m0 = 1 (1000 mm^3 of proton density 1) under the coil's 0.4, less 1e-4 of T2 decay.
  EXPECT_NEAR(at_rest, 0.4, 1e-4);
  EXPECT_NEAR(moved / at_rest, 0.7 / 0.4, 1e-6);
  // Halfway between voxels 5 and 6 the gain is their mean; beyond the grid the edge's.
  EXPECT_NEAR(signal("0 35 0 0 0 0 0\n") / at_rest, 0.75 / 0.4, 1e-6);
  EXPECT_NEAR(signal("0 200 0 0 0 0 0\n") / at_rest, 0.9 / 0.4, 1e-6);
}

} // namespace
} // namespace vortiq::testing
