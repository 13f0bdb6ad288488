#pragma once
// The Bloch kernel's per-isochromat work over a lane type L: free precession and relaxation up
// to the pulse, then one rotation and one relaxation step per RF sample, eight isochromats per
// vector. Included by the AVX2 and the portable kernel translation units only.

#include "solver/kernel_views.hpp"
#include "solver/rf_rotation.hpp"
#include "solver/work_split.hpp"

namespace vortiq::lanes {

// Groups of eight isochromats handed to one thread between two checks of the stop flag.
inline constexpr long bloch_groups_per_chunk = static_cast<long>(isochromats_per_bloch_chunk / 8);

// Groups of eight isochromats that one pass carries together, and RF samples whose rotations
// are prepared in one go before they are applied: the rotation coefficients do not depend on M,
// so their long sine, cosine and square-root chains can all be in flight at once, and the short
// chain through M of one group overlaps those of the others. Four groups and 16 samples
// (18 KB of coefficients, within the first-level cache) measured 7 % faster than two and
// eight on Zen 3; eight groups no faster. Neither changes any lane's arithmetic.
inline constexpr int bloch_interleave = 4;
inline constexpr std::size_t bloch_sample_batch = 16;
// Isochromat counts are multiples of 256, so chunks hold whole interleaved passes.
static_assert(bloch_groups_per_chunk % bloch_interleave == 0);

// What a moving phantom adds to the kernel's phases: nothing; a phase common to every
// isochromat (a rigid translation, motion/moving_frame.hpp); or that and the velocity times the
// first moment of flowing isochromats. Each is its own build of the body, so a phantom that
// stands still runs exactly the arithmetic it always did.
enum class Moving { still, common_phase, flowing };

// Per-group values the kernel keeps in registers or on the stack while it plays the samples.
template <class L> struct BlochGroup {
  using F = typename L::F;
  F m0, b0, gx, gy, gz, b1_phase, b1_gain;
  F vx, vy, vz; // flowing isochromats only
  F e1m1, e2m1; // per-sample relaxation factors minus 1 (vexpm1), which keeps them exact near 1
  F mx, my, mz;
  F cx, cy, cz; // what the roundings of mx, my, mz dropped, carried into the next sample
};

// Brings one group of eight isochromats from the state time to the pulse: free precession and
// transverse decay in one step that keeps the length, then longitudinal relaxation.
template <class L, Moving M> void precess_group(const BlochView &k, std::size_t at) {
  using F = typename L::F;
  const IsochromatView &iso = k.iso;
  const F m0 = L::load(iso.m0 + at);
  F mx = L::load(iso.mx + at), my = L::load(iso.my + at), mz = L::load(iso.mz + at);
  F phase = L::mul(L::load(iso.gy + at), L::set1(k.free_moment[1]));
  phase = L::fma(L::load(iso.gx + at), L::set1(k.free_moment[0]), phase);
  phase = L::fma(L::load(iso.gz + at), L::set1(k.free_moment[2]), phase);
  if constexpr (M == Moving::flowing) {
    phase = L::fma(L::load(iso.vy + at), L::set1(k.free_first_moment[1]), phase);
    phase = L::fma(L::load(iso.vx + at), L::set1(k.free_first_moment[0]), phase);
    phase = L::fma(L::load(iso.vz + at), L::set1(k.free_first_moment[2]), phase);
  }
  phase = L::fma(L::load(iso.b0 + at), L::set1(k.free_time), phase);
  if constexpr (M != Moving::still)
    phase = L::add(phase, L::set1(k.free_common));
  const F free_time = L::set1(k.free_time);
  precess_and_decay<L>(mx, my, phase, vexpm1<L>(L::mul(free_time, L::load(iso.t2_rate + at))));
  const F e1m1 = vexpm1<L>(L::mul(free_time, L::load(iso.t1_rate + at)));
  L::store(iso.mx + at, mx);
  L::store(iso.my + at, my);
  L::store(iso.mz + at, L::fma(e1m1, L::sub(mz, m0), mz));
}

// Loads one group, brought to the pulse by precess_group, for its samples: maps, magnetisation
// and the per-sample relaxation factors.
template <class L, Moving M> BlochGroup<L> start_group(const BlochView &k, std::size_t at) {
  const IsochromatView &iso = k.iso;
  BlochGroup<L> q;
  if constexpr (M == Moving::flowing) {
    q.vx = L::load(iso.vx + at);
    q.vy = L::load(iso.vy + at);
    q.vz = L::load(iso.vz + at);
  }
  q.m0 = L::load(iso.m0 + at);
  q.b0 = L::load(iso.b0 + at);
  q.gx = L::load(iso.gx + at);
  q.gy = L::load(iso.gy + at);
  q.gz = L::load(iso.gz + at);
  q.b1_phase = L::load(iso.b1_plus_phase + at);
  q.b1_gain = L::load(iso.b1_plus_gain + at);
  q.mx = L::load(iso.mx + at);
  q.my = L::load(iso.my + at);
  q.mz = L::load(iso.mz + at);
  q.cx = q.cy = q.cz = L::zero();
  const typename L::F pitch = L::set1(k.pitch);
  q.e1m1 = vexpm1<L>(L::mul(pitch, L::load(iso.t1_rate + at)));
  q.e2m1 = vexpm1<L>(L::mul(pitch, L::load(iso.t2_rate + at)));
  return q;
}

// The field of sample s for one group: z-angle from the moments (and a moving phantom's terms)
// and off-resonance, RF phase plus transmit phase, RF angle times transmit gain.
template <class L, Moving M>
void sample_field(const BlochView &k, const BlochGroup<L> &q, std::size_t s, typename L::F &w1,
                  typename L::F &phi, typename L::F &wz) {
  wz = L::mul(q.gy, L::set1(k.ky[s]));
  wz = L::fma(q.gx, L::set1(k.kx[s]), wz);
  wz = L::fma(q.gz, L::set1(k.kz[s]), wz);
  if constexpr (M == Moving::flowing) {
    wz = L::fma(q.vy, L::set1(k.k1y[s]), wz);
    wz = L::fma(q.vx, L::set1(k.k1x[s]), wz);
    wz = L::fma(q.vz, L::set1(k.k1z[s]), wz);
  }
  wz = L::fma(q.b0, L::set1(k.pitch), wz);
  if constexpr (M != Moving::still)
    wz = L::add(wz, L::set1(k.common[s]));
  phi = L::add(L::set1(k.rf_phase[s]), q.b1_phase);
  w1 = L::mul(L::set1(k.rf_angle[s]), q.b1_gain);
}

// One sample's rotation, then relaxation over pitch, as one change d of M that is added with
// its rounding error carried (compensated summation):
//   rotation     d = K M + carry
//   relaxation   d += (E2 - 1)(m + d) transverse, (E1 - 1)(mz + dz - m0) longitudinal
//   sum          m + d rounded to m, its rounding error to the carry (fast_two_sum)
// With the carry M is kept to the precision of its changes (about 1e-7 of d: 1e-10 for a sample
// of 1e-3 rad) instead of to its own last place (3e-8), so the rounding of M, which repeats
// itself from one repetition to the next in a steady state, no longer adds up. (d is smaller
// than m except where m passes through zero, and there the carry's own error is negligible.)
template <class L> void accumulate(typename L::F &m, typename L::F &carry, typename L::F d) {
  const Split<L> sum = fast_two_sum<L>(m, d);
  m = sum.hi;
  carry = sum.lo;
}
template <class L> void play_sample(const RfRotation<L> &r, BlochGroup<L> &q) {
  using F = typename L::F;
  F dx = L::fma(r.c[2], q.mz, L::fma(r.c[1], q.my, L::fma(r.c[0], q.mx, q.cx)));
  F dy = L::fma(r.c[5], q.mz, L::fma(r.c[4], q.my, L::fma(r.c[3], q.mx, q.cy)));
  F dz = L::fma(r.c[8], q.mz, L::fma(r.c[7], q.my, L::fma(r.c[6], q.mx, q.cz)));
  dx = L::fma(q.e2m1, q.mx, L::fma(q.e2m1, dx, dx));
  dy = L::fma(q.e2m1, q.my, L::fma(q.e2m1, dy, dy));
  dz = L::fma(q.e1m1, L::sub(q.mz, q.m0), L::fma(q.e1m1, dz, dz));
  accumulate<L>(q.mx, q.cx, dx);
  accumulate<L>(q.my, q.cy, dy);
  accumulate<L>(q.mz, q.cz, dz);
}

// Brings G groups of eight isochromats, starting at index i, from the pulse's state time to the
// end of its last sample.
template <class L, int G, Moving M> void bloch_groups(const BlochView &k, std::size_t i) {
  BlochGroup<L> q[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g)
    q[g] = start_group<L, M>(k, i + static_cast<std::size_t>(g) * L::width);
  using F = typename L::F;
  RfRotation<L> rotations[G][bloch_sample_batch];
  F w1[bloch_sample_batch], phi[bloch_sample_batch], wz[bloch_sample_batch];
  for (std::size_t first = 0; first < k.samples; first += bloch_sample_batch) {
    const std::size_t count =
        k.samples - first < bloch_sample_batch ? k.samples - first : bloch_sample_batch;
    for (int g = 0; g < G; ++g) {
      for (std::size_t s = 0; s < count; ++s)
        sample_field<L, M>(k, q[g], first + s, w1[s], phi[s], wz[s]);
      rf_rotations<L, bloch_sample_batch>(w1, phi, wz, count, rotations[g]);
    }
    for (std::size_t s = 0; s < count; ++s)
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g)
        play_sample<L>(rotations[g][s], q[g]);
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) {
    const std::size_t at = i + static_cast<std::size_t>(g) * L::width;
    L::store(k.iso.mx + at, L::add(q[g].mx, q[g].cx));
    L::store(k.iso.my + at, L::add(q[g].my, q[g].cy));
    L::store(k.iso.mz + at, L::add(q[g].mz, q[g].cz));
  }
}

// The whole kernel: chunks of 256 isochromats handed out to the OpenMP threads as they become
// free. Every isochromat is independent, so the result does not depend on which thread takes
// which chunk, and a thread slowed by other work on its core does not hold up the others.
template <class L, Moving M> void run_bloch_as(const BlochView &k) {
  const long groups = static_cast<long>(k.iso.count / L::width);
  const long chunks = (groups + bloch_groups_per_chunk - 1) / bloch_groups_per_chunk;
#pragma omp parallel for schedule(dynamic) num_threads(k.threads) if (k.threads > 1)
  for (long c = 0; c < chunks; ++c) {
    if (k.stop.requested())
      continue;
    const long end =
        (c + 1) * bloch_groups_per_chunk < groups ? (c + 1) * bloch_groups_per_chunk : groups;
    // First the free part of every group of the chunk: independent iterations, so the long
    // chains of consecutive groups overlap. Then the samples, if any.
    for (long g = c * bloch_groups_per_chunk; g < end; ++g)
      precess_group<L, M>(k, static_cast<std::size_t>(g) * L::width);
    if (k.samples > 0)
      for (long g = c * bloch_groups_per_chunk; g < end; g += bloch_interleave)
        bloch_groups<L, bloch_interleave, M>(k, static_cast<std::size_t>(g) * L::width);
  }
}

template <class L> void run_bloch(const BlochView &k) {
  if (k.flows)
    run_bloch_as<L, Moving::flowing>(k);
  else if (k.common_phase)
    run_bloch_as<L, Moving::common_phase>(k);
  else
    run_bloch_as<L, Moving::still>(k);
}

} // namespace vortiq::lanes
