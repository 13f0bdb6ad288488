#pragma once
// The quadratic acquisition class over a lane type L: windows whose every isochromat's phase is
// a quadratic in the sample index k, phi(k) = phi(g) + m alpha + m^2 beta at k = g + m. Flowing
// isochromats under steady gradients are exactly that (their first moment grows as the square of
// the time), and a body that turns slowly nearly so (the walker takes this class only where the
// quadratic holds the moments to their float rounding). Where the constant class steps each
// sample by one fixed rotation, this one steps by a rotation that itself turns by 2 beta per
// sample: a second recurrence, so the per-sample work stays free of sines and cosines in full
// 64-sample blocks. Included by acquisition_body.hpp only.

#include "solver/acquisition_lanes.hpp"
#include "solver/kernel_views.hpp"
#include "solver/primitives.hpp"

#include <math.h>

namespace vortiq::lanes {

// The moments at a block's start g and their slope there, per sample: for the moment
// V(g + m) = V(g) + m A + m^2 b, for the first moment W(g + m) = W(g) + m C + m^2 d. Taken in
// double from the kernel's coefficients and rounded once, so long windows keep their precision.
struct QuadraticStart {
  float tau0;
  float v[3], a[3]; // V(g), A
  float w[3], c[3]; // W(g), C (flow)
};

template <class L> QuadraticStart quadratic_start(const AcquisitionView &k, int g) {
  QuadraticStart s;
  const double gd = g;
  s.tau0 = static_cast<float>(gd * k.pitch + k.free_time);
  for (int i = 0; i < 3; ++i) {
    const double b = k.curvature[i], d = k.first_curvature[i];
    s.v[i] = static_cast<float>(k.free_moment[i] + gd * k.slope[i] + gd * gd * b);
    s.a[i] = static_cast<float>(k.slope[i] + 2.0 * gd * b);
    s.w[i] = static_cast<float>(k.free_first_moment[i] + gd * k.first_slope[i] + gd * gd * d);
    s.c[i] = static_cast<float>(k.first_slope[i] + 2.0 * gd * d);
  }
  return s;
}

// One isochromat's coefficients, scalar single precision, unfused: its phase at the block's
// start (without the receive phase), the slope alpha and the curvature beta.
struct QuadraticPhase {
  float phi, alpha, beta;
};

template <class L>
QuadraticPhase quadratic_phase(const AcquisitionView &k, const QuadraticStart &s, std::size_t i) {
  const IsochromatView &iso = k.iso;
  const float g[3] = {iso.gx[i], iso.gy[i], iso.gz[i]};
  QuadraticPhase q;
  q.phi = (g[1] * s.v[1] + g[0] * s.v[0]) + g[2] * s.v[2];
  q.alpha = (g[1] * s.a[1] + g[0] * s.a[0]) + g[2] * s.a[2];
  q.beta = (g[1] * k.curvature[1] + g[0] * k.curvature[0]) + g[2] * k.curvature[2];
  if (k.quadratic_flow) {
    const float v[3] = {iso.vx[i], iso.vy[i], iso.vz[i]};
    q.phi = q.phi + ((v[1] * s.w[1] + v[0] * s.w[0]) + v[2] * s.w[2]);
    q.alpha = q.alpha + ((v[1] * s.c[1] + v[0] * s.c[0]) + v[2] * s.c[2]);
    q.beta = q.beta + ((v[1] * k.first_curvature[1] + v[0] * k.first_curvature[0]) +
                       v[2] * k.first_curvature[2]);
  }
  q.phi = q.phi + s.tau0 * iso.b0[i];
  q.alpha = q.alpha + iso.b0[i] * k.pitch;
  return q;
}

// What the quadratic class computes once per isochromat of a block: the curvature's turn over
// eight rows of a 64-sample block, 128 beta, by the single-precision library.
struct QuadraticBlockTable {
  float beta[block_isochromats];
  float cos128[block_isochromats];
  float sin128[block_isochromats];
};

template <class L>
void fill_quadratic_table(const AcquisitionView &k, std::size_t i0, QuadraticBlockTable &t) {
  const QuadraticStart s = quadratic_start<L>(k, 0); // beta does not depend on g
  for (int n = 0; n < block_isochromats; ++n) {
    t.beta[n] = quadratic_phase<L>(k, s, i0 + static_cast<std::size_t>(n)).beta;
    t.cos128[n] = ::cosf(128.0f * t.beta[n]);
    t.sin128[n] = ::sinf(128.0f * t.beta[n]);
  }
}

// Member for S = 1..8 samples at g, eight isochromats per vector: sample 0 from the absolute
// phase, each further sample j one rotation by alpha + (2 j - 1) beta and one T2 step on.
template <class L, int S>
void acquire_short_quadratic(const AcquisitionView &k, std::size_t i0, const ReceiveView &ch, int g,
                             AccumulatorRow acc) {
  using F = typename L::F;
  const IsochromatView &iso = k.iso;
  const QuadraticStart st = quadratic_start<L>(k, g);
  F sum_re[S], sum_im[S];
  for (int j = 0; j < S; ++j)
    sum_re[j] = sum_im[j] = L::zero();
  const F pitch = L::set1(k.pitch);
  for (int group = 0; group < groups_per_block; ++group) {
    const std::size_t i = i0 + static_cast<std::size_t>(group) * 8;
    float phi[8], alpha[8], beta[8];
    for (int lane = 0; lane < 8; ++lane) {
      const QuadraticPhase q = quadratic_phase<L>(k, st, i + static_cast<std::size_t>(lane));
      phi[lane] = q.phi;
      alpha[lane] = q.alpha;
      beta[lane] = q.beta;
    }
    const F gain = L::load(ch.gain + i);
    const F t2_rate = L::load(iso.t2_rate + i);
    F x = L::mul(gain, L::load(iso.mx + i));
    F y = L::mul(gain, L::load(iso.my + i));
    rotate_z<L>(x, y, L::add(L::load_unaligned(phi), L::load(ch.phase + i)));
    const F decay = vexp<L>(L::mul(L::set1(st.tau0), t2_rate));
    decay_and_add<L>(x, y, decay, sum_re[0], sum_im[0]);
    if constexpr (S > 1) {
      const F e2 = vexp<L>(L::mul(pitch, t2_rate));
      const F a = L::load_unaligned(alpha), b = L::load_unaligned(beta);
      for (int j = 1; j < S; ++j) {
        rotate_z<L>(x, y, L::fma(L::set1(static_cast<float>(2 * j - 1)), b, a));
        decay_and_add<L>(x, y, e2, sum_re[j], sum_im[j]);
      }
    }
  }
  add_sample_sums<L, S>(acc, g, sum_re, sum_im);
}

// Member for a full block of 64 samples at g: one isochromat per pass, eight consecutive
// samples in the lanes, eight rows. Row 0 from the absolute phases phi + j (alpha + j beta);
// row r + 1 is row r turned by D_j + 128 beta r, D_j = 8 alpha + (64 + 16 j) beta, the phase
// difference of samples eight apart: the turn (s_j) starts at D_j and is itself turned by
// 128 beta from row to row.
template <class L>
void acquire_full_quadratic(const AcquisitionView &k, std::size_t i0, const ReceiveView &ch, int g,
                            const QuadraticBlockTable &table, AccumulatorRow acc) {
  using F = typename L::F;
  constexpr int rows = full_block_samples / 8;
  const IsochromatView &iso = k.iso;
  const QuadraticStart st = quadratic_start<L>(k, g);
  F row_re[rows], row_im[rows];
  for (int r = 0; r < rows; ++r)
    row_re[r] = row_im[r] = L::zero();
  const F lane = L::iota();
  const F pitch8 = L::set1(8.0f * k.pitch);
  const F tau = L::fma(lane, L::set1(k.pitch), L::set1(st.tau0));
  const F sixteen_lanes = L::fma(lane, L::set1(16.0f), L::set1(64.0f));
  for (int n = 0; n < block_isochromats; ++n) {
    const std::size_t i = i0 + static_cast<std::size_t>(n);
    const QuadraticPhase q = quadratic_phase<L>(k, st, i);
    const F alpha = L::set1(q.alpha), beta = L::set1(q.beta);
    const float gain = ch.gain[i];
    const F t2_rate = L::set1(iso.t2_rate[i]);
    F x = L::mul(L::set1(gain), L::set1(iso.mx[i]));
    F y = L::mul(L::set1(gain), L::set1(iso.my[i]));
    const F decay = vexp<L>(L::mul(tau, t2_rate));
    const F phi = L::fma(lane, L::fma(lane, beta, alpha), L::set1(q.phi + ch.phase[i]));
    rotate_z<L>(x, y, phi);
    decay_and_add<L>(x, y, decay, row_re[0], row_im[0]);
    const F e8 = vexp<L>(L::mul(pitch8, t2_rate));
    const SinCos<L> step = vsincos<L>(L::fma(sixteen_lanes, beta, L::mul(L::set1(8.0f), alpha)));
    F sc = step.c, ss = step.s;
    const F c128 = L::set1(table.cos128[n]), s128 = L::set1(table.sin128[n]);
    for (int r = 1; r < rows; ++r) {
      turn<L>(x, y, sc, ss);
      decay_and_add<L>(x, y, e8, row_re[r], row_im[r]);
      turn<L>(sc, ss, c128, s128);
    }
  }
  add_row_sums<L, rows>(acc, g, row_re, row_im);
}

} // namespace vortiq::lanes
