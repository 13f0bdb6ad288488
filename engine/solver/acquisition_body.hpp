#pragma once
// The acquisition kernels' per-isochromat work over a lane type L: for blocks of 256
// isochromats, one receive channel and a run of samples, the demodulation-free signal sums
// added to the calling thread's double accumulators. Included by the AVX2 and the portable
// kernel translation units only.

#include "common/block_layout.hpp"
#include "solver/acquisition_lanes.hpp"
#include "solver/acquisition_quadratic.hpp"
#include "solver/kernel_views.hpp"
#include "solver/primitives.hpp"

#include <omp.h>

#include <cstddef>
#include <type_traits>

namespace vortiq::lanes {

// What the constant class computes once per isochromat of a block: the phase step per sample
// and the cosine and sine of eight steps (fill_constant_table).
struct alignas(32) ConstantBlockTable {
  float step[block_isochromats];
  float co8[block_isochromats];
  float si8[block_isochromats];
};

struct BlockStart {
  float tau0; // time from the state time to sample g
  float k0[3];
  float k10[3]; // the first moments at sample g (flow)
};

// tau0 = g * pitch + free_time; the constant class's start moment g * G * pitch + free moment,
// the arbitrary class's absolute entries at g.
template <class L, class Class> BlockStart block_start(const AcquisitionView &k, int g) {
  BlockStart s;
  const float gf = static_cast<float>(g);
  s.tau0 = gf * k.pitch + k.free_time;
  for (int a = 0; a < 3; ++a) {
    if constexpr (is_constant<Class>)
      s.k0[a] = gf * k.gradient[a] * k.pitch + k.free_moment[a];
    else
      s.k0[a] = (a == 0 ? k.kx : a == 1 ? k.ky : k.kz)[g];
    if constexpr (flows<Class>)
      s.k10[a] = (a == 0 ? k.k1x : a == 1 ? k.k1y : k.k1z)[g];
  }
  return s;
}

// Phase of the constant gradient per unit time, (gy Gy + gx Gx) + gz Gz + b0, unfused.
template <class L>
typename L::F constant_rate(const AcquisitionView &k, typename L::F gx, typename L::F gy,
                            typename L::F gz, typename L::F b0) {
  auto w = L::add(L::mul(gy, L::set1(k.gradient[1])), L::mul(gx, L::set1(k.gradient[0])));
  w = L::add(w, L::mul(gz, L::set1(k.gradient[2])));
  return L::add(w, b0);
}

// The velocity terms of flowing isochromats, added to a phase: vy k1y, then vx k1x, then vz k1z
// (fused), with the first moments (or their increments) k1.
template <class L>
typename L::F velocity_phase(typename L::F phi, const typename L::F v[3],
                             const typename L::F k1[3]) {
  phi = L::fma(v[1], k1[1], phi);
  phi = L::fma(v[0], k1[0], phi);
  return L::fma(v[2], k1[2], phi);
}

// Member for S = 1..8 samples at g: 32 groups of eight isochromats, one per lane; sample 0 from
// the absolute phase and time, each further sample one rotation and one T2 step on from the
// previous one; the lanes of each sample summed pairwise, then widened into the accumulators.
template <class L, class Class, int S>
void acquire_short(const AcquisitionView &k, std::size_t i0, const ReceiveView &ch, int g,
                   AccumulatorRow acc) {
  using F = typename L::F;
  const IsochromatView &iso = k.iso;
  const BlockStart st = block_start<L, Class>(k, g);
  F sum_re[S], sum_im[S];
  for (int j = 0; j < S; ++j)
    sum_re[j] = sum_im[j] = L::zero();
  const F pitch = L::set1(k.pitch);
  for (int group = 0; group < groups_per_block; ++group) {
    const std::size_t i = i0 + static_cast<std::size_t>(group) * 8;
    const F gain = L::load(ch.gain + i);
    const F gx = L::load(iso.gx + i), gy = L::load(iso.gy + i), gz = L::load(iso.gz + i);
    const F b0 = L::load(iso.b0 + i);
    const F t2_rate = L::load(iso.t2_rate + i);
    [[maybe_unused]] F v[3];
    if constexpr (flows<Class>)
      for (int a = 0; a < 3; ++a)
        v[a] = L::load((a == 0 ? iso.vx : a == 1 ? iso.vy : iso.vz) + i);
    F x = L::mul(gain, L::load(iso.mx + i));
    F y = L::mul(gain, L::load(iso.my + i));
    F phi = L::mul(gy, L::set1(st.k0[1]));
    phi = L::fma(gx, L::set1(st.k0[0]), phi);
    phi = L::fma(gz, L::set1(st.k0[2]), phi);
    if constexpr (flows<Class>) {
      const F k1[3] = {L::set1(st.k10[0]), L::set1(st.k10[1]), L::set1(st.k10[2])};
      phi = velocity_phase<L>(phi, v, k1);
    }
    phi = L::fma(b0, L::set1(st.tau0), phi);
    phi = L::add(phi, L::load(ch.phase + i));
    rotate_z<L>(x, y, phi);
    const F decay = vexp<L>(L::mul(L::set1(st.tau0), t2_rate));
    decay_and_add<L>(x, y, decay, sum_re[0], sum_im[0]);
    if constexpr (S > 1) {
      const F e2 = vexp<L>(L::mul(pitch, t2_rate));
      F co = L::zero(), si = L::zero(), step = L::zero();
      if constexpr (is_constant<Class>) {
        step = L::mul(pitch, constant_rate<L>(k, gx, gy, gz, b0));
        if constexpr (S >= 3) {
          co = vcos<L>(step);
          si = vsin<L>(step);
        }
      }
      for (int j = 1; j < S; ++j) {
        if constexpr (is_constant<Class>) {
          if constexpr (S == 2) {
            rotate_z<L>(x, y, step);
          } else {
            turn<L>(x, y, co, si);
          }
        } else {
          F dphi = L::mul(gy, L::set1(k.ky[g + j]));
          dphi = L::fma(gx, L::set1(k.kx[g + j]), dphi);
          dphi = L::fma(gz, L::set1(k.kz[g + j]), dphi);
          if constexpr (flows<Class>) {
            const F k1[3] = {L::set1(k.k1x[g + j]), L::set1(k.k1y[g + j]), L::set1(k.k1z[g + j])};
            dphi = velocity_phase<L>(dphi, v, k1);
          }
          dphi = L::fma(b0, pitch, dphi);
          rotate_z<L>(x, y, dphi);
        }
        decay_and_add<L>(x, y, e2, sum_re[j], sum_im[j]);
      }
    }
  }
  add_sample_sums<L, S>(acc, g, sum_re, sum_im);
}

// Isochromats that acquire_full carries through its rows side by side: each one's rows form a
// chain of dependent rotations, and independent chains next to each other keep the
// floating-point units busy while one waits on its last result. The row sums still add the
// isochromats in index order, so the result does not depend on the interleave.
inline constexpr int full_block_interleave = 2;
static_assert(block_isochromats % full_block_interleave == 0);

// What acquire_full keeps for one isochromat from row to row.
template <class L> struct FullBlockLane {
  using F = typename L::F;
  F x, y, e8;
  F gx, gy, gz, b0; // the arbitrary classes' next phase steps
  F v[3];           // flowing isochromats' velocities
};

// Row 0 of isochromat i: the magnetisation times the coil's gain, turned by the absolute phase
// of eight consecutive samples and decayed over their times.
template <class L, class Class>
FullBlockLane<L> start_full_lane(const AcquisitionView &k, std::size_t i, const ReceiveView &ch,
                                 int g, const BlockStart &st, int n,
                                 const ConstantBlockTable *table, typename L::F tau) {
  using F = typename L::F;
  const IsochromatView &iso = k.iso;
  const F lane = L::iota();
  FullBlockLane<L> q;
  const float gain = ch.gain[i];
  const F t2_rate = L::set1(iso.t2_rate[i]);
  q.x = L::mul(L::set1(gain), L::set1(iso.mx[i]));
  q.y = L::mul(L::set1(gain), L::set1(iso.my[i]));
  const F decay = vexp<L>(L::mul(tau, t2_rate));
  if constexpr (flows<Class>)
    q.v[0] = L::set1(iso.vx[i]), q.v[1] = L::set1(iso.vy[i]), q.v[2] = L::set1(iso.vz[i]);
  F phi;
  if constexpr (is_constant<Class>) {
    float phi0 = iso.gy[i] * st.k0[1] + iso.gx[i] * st.k0[0];
    phi0 = phi0 + iso.gz[i] * st.k0[2];
    phi0 = phi0 + st.tau0 * iso.b0[i];
    phi0 = phi0 + ch.phase[i];
    phi = L::fma(lane, L::set1(table->step[n]), L::set1(phi0));
  } else {
    q.gx = L::set1(iso.gx[i]), q.gy = L::set1(iso.gy[i]), q.gz = L::set1(iso.gz[i]);
    q.b0 = L::set1(iso.b0[i]);
    phi = L::mul(q.gy, L::load(k.ky + g));
    phi = L::fma(q.gx, L::load(k.kx + g), phi);
    phi = L::fma(q.gz, L::load(k.kz + g), phi);
    if constexpr (flows<Class>) {
      const F k1[3] = {L::load(k.k1x + g), L::load(k.k1y + g), L::load(k.k1z + g)};
      phi = velocity_phase<L>(phi, q.v, k1);
    }
    phi = L::fma(q.b0, tau, phi);
    phi = L::add(phi, L::set1(ch.phase[i]));
  }
  rotate_z<L>(q.x, q.y, phi);
  q.x = L::mul(decay, q.x);
  q.y = L::mul(decay, q.y);
  q.e8 = vexp<L>(L::mul(L::set1(8.0f * k.pitch), t2_rate));
  return q;
}

// Row r > 0 from row r - 1: eight samples on.
template <class L, class Class>
void step_full_lane(const AcquisitionView &k, FullBlockLane<L> &q, int at, int n,
                    const ConstantBlockTable *table) {
  using F = typename L::F;
  if constexpr (is_constant<Class>) {
    turn<L>(q.x, q.y, L::set1(table->co8[n]), L::set1(table->si8[n]));
  } else {
    F dphi = L::mul(q.gy, L::load(k.ky + at));
    dphi = L::fma(q.gx, L::load(k.kx + at), dphi);
    dphi = L::fma(q.gz, L::load(k.kz + at), dphi);
    if constexpr (flows<Class>) {
      const F k1[3] = {L::load(k.k1x + at), L::load(k.k1y + at), L::load(k.k1z + at)};
      dphi = velocity_phase<L>(dphi, q.v, k1);
    }
    dphi = L::fma(q.b0, L::set1(8.0f * k.pitch), dphi);
    rotate_z<L>(q.x, q.y, dphi);
  }
  q.x = L::mul(q.e8, q.x);
  q.y = L::mul(q.e8, q.y);
}

// Member for a full block of 64 samples at g: full_block_interleave isochromats per pass, each
// one's values broadcast, the eight lanes holding eight consecutive samples and the 64 samples
// eight rows of them. Row 0 from absolute phases and times, each further row eight samples on
// from the row before.
template <class L, class Class>
void acquire_full(const AcquisitionView &k, std::size_t i0, const ReceiveView &ch, int g,
                  const ConstantBlockTable *table, AccumulatorRow acc) {
  using F = typename L::F;
  constexpr int rows = full_block_samples / 8;
  constexpr int width = full_block_interleave;
  const BlockStart st = block_start<L, Class>(k, g);
  F row_re[rows], row_im[rows];
  for (int r = 0; r < rows; ++r)
    row_re[r] = row_im[r] = L::zero();
  const F tau = L::fma(L::iota(), L::set1(k.pitch), L::set1(st.tau0));
  for (int n = 0; n < block_isochromats; n += width) {
    FullBlockLane<L> q[width];
#pragma GCC unroll 4
    for (int j = 0; j < width; ++j)
      q[j] = start_full_lane<L, Class>(k, i0 + static_cast<std::size_t>(n + j), ch, g, st, n + j,
                                       table, tau);
#pragma GCC unroll 4
    for (int j = 0; j < width; ++j) {
      row_re[0] = L::add(row_re[0], q[j].x);
      row_im[0] = L::add(row_im[0], q[j].y);
    }
    for (int r = 1; r < rows; ++r) {
#pragma GCC unroll 4
      for (int j = 0; j < width; ++j)
        step_full_lane<L, Class>(k, q[j], g + 8 * r, n + j, table);
#pragma GCC unroll 4
      for (int j = 0; j < width; ++j) {
        row_re[r] = L::add(row_re[r], q[j].x);
        row_im[r] = L::add(row_im[r], q[j].y);
      }
    }
  }
  add_row_sums<L, rows>(acc, g, row_re, row_im);
}

// The per-sample phase step of the constant class and the cosine and sine of eight steps, for
// every isochromat of the block, eight at a time: the step as constant_rate times the pitch, the
// pair by vsincos_precise (about 1e-7 absolute whatever the angle, as a library sincosf gives,
// at a fraction of its cost per window).
template <class L>
void fill_constant_table(const AcquisitionView &k, std::size_t i0, ConstantBlockTable &t) {
  using F = typename L::F;
  const IsochromatView &iso = k.iso;
  for (int n = 0; n < block_isochromats; n += L::width) {
    const std::size_t i = i0 + static_cast<std::size_t>(n);
    const F w = constant_rate<L>(k, L::load(iso.gx + i), L::load(iso.gy + i), L::load(iso.gz + i),
                                 L::load(iso.b0 + i));
    const F step = L::mul(w, L::set1(k.pitch));
    const SinCos<L> eight = vsincos_precise<L>(L::mul(L::set1(8.0f), step));
    L::store(t.step + n, step);
    L::store(t.co8 + n, eight.c);
    L::store(t.si8 + n, eight.s);
  }
}

// The member for S samples of the class.
template <class L, class Class, int S>
void acquire_short_of(const AcquisitionView &k, std::size_t i0, const ReceiveView &ch, int g,
                      AccumulatorRow acc) {
  if constexpr (is_quadratic<Class>)
    acquire_short_quadratic<L, S>(k, i0, ch, g, acc);
  else
    acquire_short<L, Class, S>(k, i0, ch, g, acc);
}

template <class L, class Class>
void acquire_tail(const AcquisitionView &k, std::size_t i0, const ReceiveView &ch, int g, int s,
                  AccumulatorRow acc) {
  switch (s) {
  case 1:
    return acquire_short_of<L, Class, 1>(k, i0, ch, g, acc);
  case 2:
    return acquire_short_of<L, Class, 2>(k, i0, ch, g, acc);
  case 3:
    return acquire_short_of<L, Class, 3>(k, i0, ch, g, acc);
  case 4:
    return acquire_short_of<L, Class, 4>(k, i0, ch, g, acc);
  case 5:
    return acquire_short_of<L, Class, 5>(k, i0, ch, g, acc);
  case 6:
    return acquire_short_of<L, Class, 6>(k, i0, ch, g, acc);
  case 7:
    return acquire_short_of<L, Class, 7>(k, i0, ch, g, acc);
  default:
    return acquire_short_of<L, Class, 8>(k, i0, ch, g, acc);
  }
}

// One block of 256 isochromats over the pass's samples and every channel: full 64-sample blocks
// first, then, at the window's end, the tail in groups of at most eight samples. A pass begins
// on a multiple of 64 samples, so the window is cut into sample blocks as in a single pass.
template <class L, class Class, class Table>
void acquire_block(const AcquisitionView &k, std::size_t i0, std::size_t chunk, Table &table) {
  if constexpr (is_constant<Class>)
    fill_constant_table<L>(k, i0, table);
  if constexpr (is_quadratic<Class>)
    fill_quadratic_table<L>(k, i0, table);
  auto row = [&](std::size_t c) {
    const std::size_t offset = (chunk * k.channel_count + c) * k.row_stride;
    return AccumulatorRow{k.acc_re + offset, k.acc_im + offset, k.first};
  };
  int g = k.first;
  while (g < k.end) {
    if (g + full_block_samples <= k.end) {
      for (std::size_t c = 0; c < k.channel_count; ++c) {
        if constexpr (is_quadratic<Class>)
          acquire_full_quadratic<L>(k, i0, k.channels[c], g, table, row(c));
        else
          acquire_full<L, Class>(k, i0, k.channels[c], g, &table, row(c));
      }
      g += full_block_samples;
    } else {
      for (; g < k.end; g += tail_group_samples)
        for (std::size_t c = 0; c < k.channel_count; ++c)
          acquire_tail<L, Class>(k, i0, k.channels[c], g, k.end - g, row(c));
    }
  }
}

// One pass of the whole kernel: the chunks handed out to the threads as they become free; each
// chunk clears its own rows and adds its blocks in order, so a chunk's sums do not depend on
// the thread that took it.
template <class L, class Class> void run_acquisition(const AcquisitionView &k) {
  const std::size_t blocks = k.iso.count / block_isochromats;
  const std::size_t row_values = k.channel_count * k.row_stride;
#pragma omp parallel num_threads(k.threads) if (k.threads > 1)
  {
    std::conditional_t<is_quadratic<Class>, QuadraticBlockTable, ConstantBlockTable> table;
#pragma omp for schedule(dynamic)
    for (long c = 0; c < static_cast<long>(k.chunks); ++c) {
      if (k.stop.requested())
        continue;
      const std::size_t chunk = static_cast<std::size_t>(c);
      for (std::size_t v = chunk * row_values; v < (chunk + 1) * row_values; ++v) {
        k.acc_re[v] = 0.0;
        k.acc_im[v] = 0.0;
      }
      const std::size_t first = chunk * k.blocks_per_chunk;
      const std::size_t end =
          first + k.blocks_per_chunk < blocks ? first + k.blocks_per_chunk : blocks;
      for (std::size_t b = first; b < end; ++b)
        acquire_block<L, Class>(k, b * block_isochromats, chunk, table);
    }
  }
}

} // namespace vortiq::lanes
