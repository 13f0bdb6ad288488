#pragma once
// The Bloch kernel's per-isochromat work over a lane type L: free precession and relaxation up
// to the pulse, then one rotation and one relaxation step per RF sample, eight isochromats per
// vector. Included by the AVX2 and the portable kernel translation units only.

#include "solver/kernel_views.hpp"
#include "solver/primitives.hpp"

namespace vortiq::lanes {

// Groups of eight isochromats handed to one thread between two checks of the stop flag.
inline constexpr long bloch_groups_per_chunk = 32;

// Brings the eight isochromats at index i from the pulse's state time to the end of its last
// sample. Matches, lane by lane, the single-precision sequence: rotate_z by the free phase,
// relax over free_time, then per sample rotate_rf and relax over pitch.
template <class L> void bloch_group(const BlochView &k, std::size_t i) {
  using F = typename L::F;
  const IsochromatView &iso = k.iso;
  const F m0 = L::load(iso.m0 + i);
  const F t1_rate = L::load(iso.t1_rate + i);
  const F t2_rate = L::load(iso.t2_rate + i);
  const F b0 = L::load(iso.b0 + i);
  const F gx = L::load(iso.gx + i);
  const F gy = L::load(iso.gy + i);
  const F gz = L::load(iso.gz + i);
  const F b1_phase = L::load(iso.b1_plus_phase + i);
  const F b1_gain = L::load(iso.b1_plus_gain + i);
  F mx = L::load(iso.mx + i);
  F my = L::load(iso.my + i);
  F mz = L::load(iso.mz + i);

  F angle = L::mul(gy, L::set1(k.free_moment[1]));
  angle = L::fma(gx, L::set1(k.free_moment[0]), angle);
  angle = L::fma(gz, L::set1(k.free_moment[2]), angle);
  angle = L::fma(b0, L::set1(k.free_time), angle);
  rotate_z<L>(mx, my, angle);

  const F free_time = L::set1(k.free_time);
  const F free_e2 = vexp<L>(L::mul(free_time, t2_rate));
  const F free_e1 = vexp<L>(L::mul(free_time, t1_rate));
  mz = L::fnma(L::sub(m0, mz), free_e1, m0);
  mx = L::mul(free_e2, mx);
  my = L::mul(free_e2, my);

  const F pitch = L::set1(k.pitch);
  const F e1 = vexp<L>(L::mul(pitch, t1_rate));
  const F e2 = vexp<L>(L::mul(pitch, t2_rate));
  for (std::size_t s = 0; s < k.samples; ++s) {
    F wz = L::mul(gy, L::set1(k.ky[s]));
    wz = L::fma(gx, L::set1(k.kx[s]), wz);
    wz = L::fma(gz, L::set1(k.kz[s]), wz);
    wz = L::fma(b0, pitch, wz);
    const F phi = L::add(L::set1(k.rf_phase[s]), b1_phase);
    const F w1 = L::mul(L::set1(k.rf_angle[s]), b1_gain);
    rotate_rf<L>(mx, my, mz, w1, phi, wz);
    mz = L::fnma(L::sub(m0, mz), e1, m0);
    mx = L::mul(e2, mx);
    my = L::mul(e2, my);
  }
  L::store(iso.mx + i, mx);
  L::store(iso.my + i, my);
  L::store(iso.mz + i, mz);
}

// The whole kernel: the groups shared among the OpenMP threads in contiguous ranges.
template <class L> void run_bloch(const BlochView &k) {
  const long groups = static_cast<long>(k.iso.count / L::width);
  const long chunks = (groups + bloch_groups_per_chunk - 1) / bloch_groups_per_chunk;
#pragma omp parallel for schedule(static)
  for (long c = 0; c < chunks; ++c) {
    if (k.stop.requested())
      continue;
    const long end =
        (c + 1) * bloch_groups_per_chunk < groups ? (c + 1) * bloch_groups_per_chunk : groups;
    for (long g = c * bloch_groups_per_chunk; g < end; ++g)
      bloch_group<L>(k, static_cast<std::size_t>(g) * L::width);
  }
}

} // namespace vortiq::lanes
