// Physics any Bloch simulator must get right, from whole timelines: spin-echo decay with T2,
// the inversion-recovery null at T1 ln 2, and a Cartesian gradient echo whose 2D Fourier
// transform is the proton-density map.
#include "engine_run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace vortiq::testing {
namespace {

// On-resonance hard pulses and an off-resonance spread (+-100 Hz) that dephases the FID within
// a few ms, so only the echo is seen.
IsochromatSet dephasing_set(float t1_ms, float t2_ms) {
  return make_isochromats(1000, 1, [&](std::size_t i, IsochromatSet &s) {
    const double hz = -100.0 + 200.0 * (static_cast<double>(i) + 0.5) / 1000.0;
    s.b0[i] = static_cast<float>(2 * pi * hz * 1e-6);
    s.t1_rate[i] = -0.001f / t1_ms;
    s.t2_rate[i] = -0.001f / t2_ms;
  });
}

double echo_amplitude(double te) {
  SequenceBuilder b;
  b.hard_pulse(-10, pi / 2, 20, 4).hard_pulse(te / 2 - 20, pi, 40, 8, pi / 2).adc(te, 1, 1);
  const EngineRun run = run_engine(dephasing_set(1000, 80), b.build());
  return std::abs(run.solver->signals[0].at(0));
}

TEST(Physics, SpinEchoAmplitudeDecaysWithT2) {
  const double ratio = echo_amplitude(60000) / echo_amplitude(20000);
  EXPECT_NEAR(ratio / std::exp(-40.0 / 80.0), 1.0, 0.01);
  // Without the refocusing pulse the same isochromats have dephased: no echo.
  SequenceBuilder fid;
  fid.hard_pulse(-10, pi / 2, 20, 4).adc(20000, 1, 1);
  const EngineRun run = run_engine(dephasing_set(1000, 80), fid.build());
  EXPECT_LT(std::abs(run.solver->signals[0][0]), 0.01 * echo_amplitude(20000));
}

// Longitudinal signal after inversion: m0 (1 - 2 exp(-TI / T1)), zero at TI = T1 ln 2.
double inversion_signal(double ti_us) {
  SequenceBuilder b;
  b.hard_pulse(0, pi, 40, 8).hard_pulse(ti_us, pi / 2, 20, 4).adc(ti_us + 30, 1, 1);
  const IsochromatSet set = make_isochromats(256, 1, [](std::size_t i, IsochromatSet &s) {
    s.t1_rate[i] = -0.001f / 500.0f;
    s.t2_rate[i] = -0.001f / 50.0f;
  });
  const EngineRun run = run_engine(set, b.build());
  // A pulse about +x turns +z to -y: the signal's -imaginary part carries the sign of mz.
  return -run.solver->signals[0].at(0).imag() / 256.0;
}

TEST(Physics, InversionRecoveryIsNulledAtT1Ln2) {
  const double null_time = 500e3 * std::log(2.0);
  EXPECT_NEAR(inversion_signal(100), -1.0, 0.01);
  EXPECT_LT(inversion_signal(0.98 * null_time), 0.0);
  EXPECT_GT(inversion_signal(1.02 * null_time), 0.0);
  EXPECT_LT(std::abs(inversion_signal(null_time)), 0.002);
  EXPECT_NEAR(inversion_signal(5e6), 1.0, 0.01);
}

// A 32 x 32 phantom from map files (default gradient geometry), read by a Cartesian gradient
// echo with full relaxation between lines: the inverse DFT of k-space is the density map.
TEST(Physics, GradientEchoImageReproducesTheProtonDensity) {
  constexpr int n = 32;
  TempDir dir;
  std::vector<float> pd(n * n, 0.0f), t1(n * n, 300.0f), t2(n * n, 80.0f);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double r = std::hypot(x - 15.5, y - 15.5);
      if (r < 13)
        pd[x + n * y] = 0.6f;
      if (std::hypot(x - 10.0, y - 12.0) < 4)
        pd[x + n * y] = 1.0f;
      if (x >= 18 && x < 24 && y >= 17 && y < 21)
        pd[x + n * y] = 0.2f;
    }
  Phantom phantom;
  phantom.dim = {n, n, 1};
  phantom.actual_dim = {256, 256, 5};
  phantom.pd.fileName = dir.file("pd.raw");
  phantom.t1.fileName = dir.file("t1.raw");
  phantom.t2.fileName = dir.file("t2.raw");
  write_floats(phantom.pd.fileName, pd);
  write_floats(phantom.t1.fileName, t1);
  write_floats(phantom.t2.fileName, t2);
  GradientEcho g;
  g.lines = n;
  g.columns = n;
  g.fov_mm = 256;
  g.tr = 5e6; // full recovery: no residual transverse magnetisation
  SequenceBuilder b;
  add_gradient_echo(b, g);
  const EngineRun run = run_engine(build_isochromat_set(phantom), b.build());
  const Signal &k = run.solver->signals.at(0);
  ASSERT_EQ(k.size(), static_cast<std::size_t>(n * n));
  // Sample (line, column) holds k-space index (line - n/2, column - n/2); an isochromat at
  // relative position (x - n/2) / n adds phase 2 pi (kx (x - n/2) + ky (y - n/2)) / n.
  std::vector<double> image(n * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      std::complex<double> sum = 0;
      for (int line = 0; line < n; ++line)
        for (int column = 0; column < n; ++column) {
          const double phase =
              -2 * pi * ((column - n / 2) * (x - n / 2) + (line - n / 2) * (y - n / 2)) / n;
          sum += k[line * n + column] * std::polar(1.0, phase);
        }
      image[x + n * y] = std::abs(sum);
    }
  double mi = 0, mp = 0;
  for (int i = 0; i < n * n; ++i) {
    mi += image[i] / (n * n);
    mp += pd[i] / (n * n);
  }
  double sip = 0, sii = 0, spp = 0;
  for (int i = 0; i < n * n; ++i) {
    sip += (image[i] - mi) * (pd[i] - mp);
    sii += (image[i] - mi) * (image[i] - mi);
    spp += (pd[i] - mp) * (pd[i] - mp);
  }
  EXPECT_GT(sip / std::sqrt(sii * spp), 0.99);
}

// One voxel of T2 100 ms and T2* 20 ms as N isochromats spread over the Lorentzian line of
// R2' = 1/T2* - 1/T2; m0 1 in total.
constexpr double t2_ms = 100, t2star_ms = 20;
struct T2starVoxel {
  TempDir dir;
  Phantom phantom;
  explicit T2starVoxel(int isochromats) {
    phantom.dim = {1, 1, 1};
    phantom.actual_dim = {1, 1, 1};
    phantom.isochromats_per_voxel = isochromats;
    const std::pair<MapFile *, float> maps[] = {{&phantom.pd, 1000.0f},
                                                {&phantom.t1, 1000.0f},
                                                {&phantom.t2, static_cast<float>(t2_ms)},
                                                {&phantom.t2star, static_cast<float>(t2star_ms)}};
    int i = 0;
    for (const auto &[map, value] : maps) {
      map->fileName = dir.file("map" + std::to_string(i++) + ".raw");
      write_floats(map->fileName, {value});
    }
  }
};

// The FID of the Lorentzian spread is exp(-t/T2*). The equal-probability quantiles converge
// slowly (their far tails alias: the largest deviation falls like 1/sqrt(N), measured in
// float64 0.06 at N = 128, 0.015 at 1000, 0.009 at 2000), so this takes 2048 isochromats for
// 1 % of the initial amplitude over 3 T2*.
TEST(Physics, FreeInductionDecayFollowsT2star) {
  T2starVoxel voxel(2048);
  SequenceBuilder b;
  const double pitch = 100, first = 200;
  const int points = static_cast<int>((3 * t2star_ms * 1000 - first) / pitch) + 1;
  b.hard_pulse(-5, pi / 2, 10, 2).adc(first, points, pitch);
  const EngineRun run = run_engine(build_isochromat_set(voxel.phantom), b.build());
  const Signal &fid = run.solver->signals.at(0);
  ASSERT_EQ(fid.size(), static_cast<std::size_t>(points));
  double worst = 0;
  for (int i = 0; i < points; ++i) {
    const double t_ms = (first + i * pitch) / 1000;
    worst = std::max(worst, std::abs(std::abs(fid[i]) - std::exp(-t_ms / t2star_ms)));
  }
  EXPECT_LT(worst, 0.01);
}

// A refocusing pulse at TE/2 undoes the static spread: the echo at TE has decayed with T2
// only, whatever the number of isochromats.
TEST(Physics, SpinEchoRefocusesTheT2starSpread) {
  for (const int isochromats : {16, 256}) {
    SCOPED_TRACE(isochromats);
    T2starVoxel voxel(isochromats);
    const double te = 40000;
    SequenceBuilder b;
    b.hard_pulse(-5, pi / 2, 10, 2).hard_pulse(te / 2 - 10, pi, 20, 4, pi / 2).adc(te, 1, 1);
    const EngineRun run = run_engine(build_isochromat_set(voxel.phantom), b.build());
    EXPECT_NEAR(std::abs(run.solver->signals.at(0).at(0)) / std::exp(-te / 1000 / t2_ms), 1.0,
                0.01);
  }
}

// Spoiled gradient echo: RF spoiling (the pulse and receiver phase 117 deg n (n + 1) / 2 in
// repetition n) and a spoiler of 2 turns across the voxel after each read-out drive the
// steady state to the Ernst signal m0 sin a (1 - E1) / (1 - cos a E1) E2(TE). The spoiler
// needs isochromats spread along its axis: 32 per turn (64 here) keep the deviation below
// 1 % over this table in a float64 model of the same sequence (16 per turn: 2.5 %, 4 per turn:
// 65 %; as many as turns: none spoiled at all). Large flip angles with T2 near TR are left
// out: there 117 deg spoiling itself leaves 10 to 20 % (also in float64), a known limit.
TEST(Physics, SpoiledGradientEchoReachesTheErnstSteadyState) {
  struct Case {
    double flip_deg, tr_us, t1_ms, t2_ms;
  };
  const Case cases[] = {{5, 20000, 500, 50},  {10, 20000, 500, 50},  {20, 20000, 500, 50},
                        {30, 20000, 500, 50}, {10, 10000, 1000, 10}, {30, 10000, 1000, 10},
                        {5, 10000, 300, 80},  {20, 10000, 300, 80}};
  constexpr int positions = 64;
  constexpr double turns = 2, spoiler_us = 1000, amplitude = 10, te = 500;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flip_deg);
    SCOPED_TRACE(c.tr_us);
    const IsochromatSet set = make_isochromats(positions, 1, [&](std::size_t i, IsochromatSet &s) {
      s.m0[i] = 1.0f / positions;
      s.t1_rate[i] = static_cast<float>(-1e-3 / c.t1_ms);
      s.t2_rate[i] = static_cast<float>(-1e-3 / c.t2_ms);
      // Phase per unit moment: `turns` whole turns across the positions per spoiler.
      s.gx[i] = static_cast<float>(2 * pi * turns * static_cast<double>(i) / positions /
                                   (amplitude * spoiler_us));
    });
    const double flip = c.flip_deg * pi / 180;
    const int repetitions = static_cast<int>(6 * c.t1_ms * 1000 / c.tr_us);
    SequenceBuilder b;
    b.axis("x", 1, 0, 0);
    for (int n = 0; n < repetitions; ++n) {
      const double t0 = n * c.tr_us;
      const double phase = std::fmod(117.0 * n * (n + 1) / 2, 360.0) * pi / 180;
      b.hard_pulse(t0, flip, 20, 2, phase).adc(t0 + 10 + te, 1, 1, phase);
      b.grad("x", t0 + te + 100, amplitude).grad("x", t0 + te + 100 + spoiler_us, 0);
    }
    const EngineRun run = run_engine(set, b.build());
    const Signal &signal = run.solver->signals.at(0);
    ASSERT_EQ(signal.size(), static_cast<std::size_t>(repetitions));
    const double e1 = std::exp(-c.tr_us / 1000 / c.t1_ms);
    const double ernst =
        std::sin(flip) * (1 - e1) / (1 - std::cos(flip) * e1) * std::exp(-te / 1000 / c.t2_ms);
    EXPECT_NEAR(std::abs(signal.back()) / ernst, 1.0, 0.02);
  }
}

} // namespace
} // namespace vortiq::testing
