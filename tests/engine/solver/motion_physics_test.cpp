// Moving tissue against the textbook: the ghosts of a periodic translation at their positions
// and amplitudes, and the inflow enhancement of plug flow through a spoiled gradient-echo slice
// against its analytic steady state.
#include "engine_run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <tuple>
#include <vector>

namespace vortiq::testing {
namespace {

using Image = std::vector<std::vector<std::complex<double>>>; // [row y][column x]

// The centred inverse DFT of an n x n k-space [line][sample], the engine's sign convention:
// a point at position p gives phase +2 pi k p, so the image is sum of S exp(-2 pi i k p).
Image reconstruct(const Signal &s, int n) {
  Image image(n, std::vector<std::complex<double>>(n));
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      std::complex<double> sum = 0;
      for (int m = 0; m < n; ++m)
        for (int c = 0; c < n; ++c) {
          const double turns = static_cast<double>((m - n / 2) * (y - n / 2)) / n +
                               static_cast<double>((c - n / 2) * (x - n / 2)) / n;
          sum += s[static_cast<std::size_t>(m * n + c)] * std::polar(1.0, -2 * pi * turns);
        }
      image[y][x] = sum / static_cast<double>(n * n);
    }
  return image;
}

// Periodic motion along the read direction, one displacement x_p per line held through its
// repetition, repeating every P lines: line m carries the object shifted by x_(m mod P). Since
// 1[m = p mod P] = (1/P) sum_n exp(2 pi i n (m - p) / P), the image is the sum over n of ghosts
// shifted by n N / P lines along the phase-encoding direction, ghost n holding (1/P) exp(-2 pi i
// n p / P) times the still image shifted by x_p (Wood and Henkelman's result for periodic
// motion). A point moving by whole pixels, A sin(2 pi p / P) with P = 4 and A = 2 pixels (x_p =
// 0, 2, 0, -2), has at its own column every other ghost (n even) at 1/2 of its still amplitude,
// and at two pixels either side every ghost at 1/4; the image is compared with that sum made of
// the still image (which holds the point's spread from T2 decay during the read-out) pixel by
// pixel.
TEST(MotionPhysics, PeriodicTranslationGhostsAtTheTextbookPositionsAndAmplitudes) {
  constexpr int n = 16, period_lines = 4;
  GradientEcho g;
  g.lines = g.columns = n;
  g.fov_mm = 64; // 4 mm pixels
  g.tr = 10000;
  SequenceBuilder b;
  add_gradient_echo(b, g);
  // One point (four isochromats at one voxel centre) with T1 = T2 = 1 ms: every line starts
  // afresh.
  const double per_mm = 2e-6 * pi * gyromagnetic_ratio;
  IsochromatSet set = make_isochromats(4, 1, [&](std::size_t i, IsochromatSet &s) {
    s.gx[i] = static_cast<float>(-8.0 * per_mm);
    s.gy[i] = static_cast<float>(12.0 * per_mm);
    s.t1_rate[i] = s.t2_rate[i] = -1e-3f;
  });
  const IsochromatSet still = set;
  std::vector<MotionRow> rows;
  const int shifts[period_lines] = {0, 2, 0, -2}; // pixels of 4 mm
  for (int p = 0; p < period_lines; ++p) {
    const Vector3 d{4.0 * shifts[p], 0, 0};
    rows.push_back({p * g.tr, d, {0, 0, 0}});
    rows.push_back({(p + 1) * g.tr - 1, d, {0, 0, 0}}); // the jump between lines, no gradient on
  }
  set.motion.rigid = std::make_shared<const RigidMotion>(rows, period_lines * g.tr);
  const auto seq = b.build();
  const Image reference = reconstruct(run_engine(still, seq).solver->signals[0], n);
  const Image moving = reconstruct(run_engine(set, seq).solver->signals[0], n);
  int px = 0, py = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (std::abs(reference[y][x]) > std::abs(reference[py][px]))
        px = x, py = y;
  ASSERT_EQ(px, n / 2 - 2); // -8 mm: two pixels from the centre
  ASSERT_EQ(py, n / 2 + 3);
  const double peak = std::abs(reference[py][px]);
  const auto wrap = [](int i) { return (i % n + n) % n; };
  double worst = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      std::complex<double> predicted = 0;
      for (int order = 0; order < period_lines; ++order)
        for (int p = 0; p < period_lines; ++p)
          predicted += std::polar(1.0 / period_lines, -2 * pi * order * p / period_lines) *
                       reference[wrap(y - order * n / period_lines)][wrap(x - shifts[p])];
      worst = std::max(worst, std::abs(moving[y][x] - predicted) / peak);
    }
  // The engine's float32 phases: 1.6e-5 of the peak measured; a ghost in the wrong place or of
  // the wrong phase is off by a quarter of it.
  EXPECT_LT(worst, 1e-4);
  // The ghosts themselves, as the amplitudes above.
  EXPECT_NEAR(std::abs(moving[py][px]) / peak, 0.5, 0.01);
  EXPECT_NEAR(std::abs(moving[wrap(py + n / 2)][px]) / peak, 0.5, 0.01);
  EXPECT_LT(std::abs(moving[wrap(py + n / 4)][px]) / peak, 0.02);
  for (const int order : {0, 1, 2, 3})
    for (const int side : {-2, 2})
      EXPECT_NEAR(std::abs(moving[wrap(py + order * n / 4)][px + side]) / peak, 0.25, 0.01);
}

// Plug flow along z through a slice: every spin passes the slice in n = d / (v TR) pulses,
// entering fresh. Just before its k-th pulse a spin holds Mz_k, with Mz_1 = M0 and
// Mz_(k+1) = Mz_k cos a E1 + M0 (1 - E1); the slice's signal is sin a / n times the sum over k
// of Mz_k, against n sin a M_ss for still tissue, M_ss = M0 (1 - E1) / (1 - E1 cos a). The slice
// is a transmit slab that stays with the scanner (a perfect slice profile); T2 far below TR
// spoils every echo. The engine's steady state, after the first n repetitions, matches that
// within its float32 rounding and the slab's sampling at the pulses' centres (5 us of motion,
// 5e-4 of a voxel).
TEST(MotionPhysics, InflowEnhancementOfPlugFlowMatchesTheAnalyticSteadyState) {
  constexpr int nz = 64, slab = 8; // 1 mm voxels; the slice: 8 voxels at the centre
  constexpr double tr = 10000, t1 = 200, t2 = 1, flip = pi / 6;
  TempDir dir;
  std::vector<float> pd(nz, 1.0f), t1s(nz, t1), t2s(nz, t2), vz, b1;
  for (int z = 0; z < nz; ++z)
    for (float v : {std::abs(z - nz / 2 + 0.5f) < slab / 2.0f ? 1.0f : 0.0f, 0.0f})
      b1.push_back(v);
  const auto simulate = [&](double mm_per_s) {
    Phantom p;
    p.dim = {1, 1, nz};
    p.actual_dim = {1, 1, nz};
    const std::tuple<MapFile *, const char *, std::vector<float> *> maps[] = {
        {&p.pd, "pd.raw", &pd},
        {&p.t1, "t1.raw", &t1s},
        {&p.t2, "t2.raw", &t2s},
        {&p.b1_plus, "b1.raw", &b1},
        {&p.vz, "vz.raw", &vz}};
    vz.assign(nz, static_cast<float>(mm_per_s));
    for (auto [map, name, values] : maps) {
      map->fileName = dir.file(name);
      write_floats(map->fileName, *values);
    }
    p.b1_plus.dtype = DataType::complex64;
    SequenceBuilder b;
    for (int r = 0; r < 100; ++r)
      b.hard_pulse(r * tr, flip, 10, 2).adc(r * tr + 60, 1, 1);
    const Signal signal = run_engine(build_isochromat_set(p), b.build()).solver->signals[0];
    return std::abs(signal.back());
  };
  const double e1 = std::exp(-tr / 1000 / t1);
  for (const int pulses : {1, 2, 4, 8}) { // plug flow of slab / pulses mm per repetition
    double mz = 1, sum = 0;
    for (int k = 0; k < pulses; ++k) {
      sum += mz;
      mz = mz * std::cos(flip) * e1 + (1 - e1);
    }
    const double steady = (1 - e1) / (1 - e1 * std::cos(flip));
    const double analytic = (slab / pulses) * sum / (slab * steady);
    const double v = slab / static_cast<double>(pulses) / (tr * 1e-6); // mm/s
    const double enhancement = simulate(v) / simulate(0);
    EXPECT_NEAR(enhancement / analytic, 1.0, 2e-3) << pulses << " pulses, " << v << " mm/s";
  }
}

} // namespace
} // namespace vortiq::testing
