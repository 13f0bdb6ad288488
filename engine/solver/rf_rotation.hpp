#pragma once
// The rotation of one RF sample over a lane type L: rotate_rf and the staged form of its
// coefficients that the Bloch kernel uses, M' = M + K M with K = R - I.

#include "solver/primitives.hpp"

#include <cstddef>

namespace vortiq::lanes {

// The rotation of rotate_rf split in two: the coefficients, which depend only on the field, and
// their application to M. Kernels compute the coefficients of several samples ahead, so that
// their long sine, cosine and square-root chains overlap instead of waiting on M.
//
// The coefficients are those of K = R - I, so M' = M + K M. A rotation by a small angle th is
// close to the identity; as a float matrix its diagonal 1 - (1 - cos th) n^2 would hold
// 1 - cos th = th^2 / 2 only to the unit in the last place of 1 (6e-8), and that rounding,
// the same for every sample of a steady field, would change |M| coherently by about 1e-7 per
// sample (1e-4 over a 1000-sample pulse). K holds sin th and 1 - cos th = 2 sin^2(th/2) each
// to its own relative precision, so what is left is the rounding of the sum M + K M, which the
// Bloch kernel carries from sample to sample (bloch_body.hpp).
template <class L> struct RfRotation {
  typename L::F c[9]; // K = R - I, row-major
};

// The axis part of the rotation: w's transverse components and |w|, with the constant 1e-32
// added under the root (squares added by fused multiply-adds in the order z, y, x) so |w| > 0.
template <class L> struct RfAxis { typename L::F wx, wy, wz, th; };
// The transverse components w1 (cos phi, sin phi); then |w| from them and wz.
template <class L> void rf_transverse(typename L::F w1, typename L::F phi, RfAxis<L> &a) {
  const SinCos<L> t = vsincos<L>(phi);
  a.wx = L::mul(t.c, w1);
  a.wy = L::mul(t.s, w1);
}
template <class L> void rf_length(typename L::F wz, RfAxis<L> &a) {
  using F = typename L::F;
  a.wz = wz;
  F sq = L::fma(wz, wz, L::set1(1e-32f));
  sq = L::fma(a.wy, a.wy, sq);
  sq = L::fma(a.wx, a.wx, sq);
  a.th = L::sqrt(sq);
}
template <class L> RfAxis<L> rf_axis(typename L::F w1, typename L::F phi, typename L::F wz) {
  RfAxis<L> a;
  rf_transverse<L>(w1, phi, a);
  rf_length<L>(wz, a);
  return a;
}

// K from the axis and the sine and cosine of half the angle, (s, c) = vsincos(th / 2): with
// sn = s / th, K = 2 sn c [w]x + 2 sn^2 (w w^T - |w|^2 I), where [w]x
// is the cross-product matrix (sin th / th = 2 sn c, (1 - cos th) / th^2 = 2 sn^2, both near
// 1 and 1/2 for small angles, so no cancellation). The diagonal -2 sn^2 (wy^2 + wz^2) and so
// on is formed from the other two components, not as a difference. A zero field (|w| = 1e-16)
// gives K = 0: M stays exactly as it is.
template <class L> RfRotation<L> rf_matrix(const RfAxis<L> &a, typename L::F s, typename L::F c) {
  using F = typename L::F;
  const F wx = a.wx, wy = a.wy, wz = a.wz;
  const F sn = L::div(s, a.th);
  const F two_sn = L::add(sn, sn);
  const F sine = L::mul(two_sn, c);     // sin th / th
  const F versine = L::mul(two_sn, sn); // (1 - cos th) / th^2
  const F vx = L::mul(versine, wx);
  const F vy = L::mul(versine, wy);
  const F vxy = L::mul(vx, wy);
  const F vxz = L::mul(vx, wz);
  const F vyz = L::mul(vy, wz);
  const F qx = L::mul(sine, wx);
  const F qy = L::mul(sine, wy);
  const F qz = L::mul(sine, wz);
  const F xx = L::mul(wx, wx);
  const F yy = L::mul(wy, wy);
  const F zz = L::mul(wz, wz);
  const F nv = L::neg(versine);
  RfRotation<L> r;
  r.c[0] = L::mul(nv, L::add(yy, zz));
  r.c[1] = L::sub(vxy, qz);
  r.c[2] = L::add(vxz, qy);
  r.c[3] = L::add(vxy, qz);
  r.c[4] = L::mul(nv, L::add(xx, zz));
  r.c[5] = L::sub(vyz, qx);
  r.c[6] = L::sub(vxz, qy);
  r.c[7] = L::add(vyz, qx);
  r.c[8] = L::mul(nv, L::add(xx, yy));
  return r;
}

// The sine and cosine of half the rotation angle, from which rf_matrix builds K.
template <class L> void half_angle(const RfAxis<L> &a, typename L::F &s, typename L::F &c) {
  const SinCos<L> t = vsincos<L>(L::mul(a.th, L::set1(0.5f)));
  s = t.s;
  c = t.c;
}

// Coefficients of the rotation by the angle |w| about w = (w1 cos phi, w1 sin phi, wz),
// right-handed (dM/dt = w x M).
template <class L>
RfRotation<L> rf_rotation(typename L::F w1, typename L::F phi, typename L::F wz) {
  const RfAxis<L> a = rf_axis<L>(w1, phi, wz);
  typename L::F s, c;
  half_angle<L>(a, s, c);
  return rf_matrix<L>(a, s, c);
}

// The same coefficients for `count` (at most N) fields at once, stage by stage: each stage is a
// short loop of independent iterations, so the processor overlaps the long sine, cosine and
// square-root chains of different samples (one rf_rotation after another leaves it waiting on
// a single chain of about 100 cycles). Lane for lane the arithmetic equals rf_rotation.
template <class L, std::size_t N>
void rf_rotations(const typename L::F *w1, const typename L::F *phi, const typename L::F *wz,
                  std::size_t count, RfRotation<L> *out) {
  using F = typename L::F;
  RfAxis<L> axes[N];
  F s[N], c[N];
  for (std::size_t i = 0; i < count; ++i)
    rf_transverse<L>(w1[i], phi[i], axes[i]);
  for (std::size_t i = 0; i < count; ++i)
    rf_length<L>(wz[i], axes[i]);
  for (std::size_t i = 0; i < count; ++i)
    half_angle<L>(axes[i], s[i], c[i]);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = rf_matrix<L>(axes[i], s[i], c[i]);
}

// M = M + K M, each row's change summed as k0 x + k1 y + k2 z with fused multiply-adds before
// it is added to M: one rounding of the sum per component.
template <class L>
void apply_rotation(const RfRotation<L> &r, typename L::F &x, typename L::F &y, typename L::F &z) {
  using F = typename L::F;
  const F dx = L::fma(r.c[2], z, L::fma(r.c[1], y, L::mul(r.c[0], x)));
  const F dy = L::fma(r.c[5], z, L::fma(r.c[4], y, L::mul(r.c[3], x)));
  const F dz = L::fma(r.c[8], z, L::fma(r.c[7], y, L::mul(r.c[6], x)));
  x = L::add(x, dx);
  y = L::add(y, dy);
  z = L::add(z, dz);
}

// rotate_rf: rotates M = (x, y, z) by the angle |w| about w = (w1 cos phi, w1 sin phi, wz),
// right-handed.
template <class L>
void rotate_rf(typename L::F &x, typename L::F &y, typename L::F &z, typename L::F w1,
               typename L::F phi, typename L::F wz) {
  apply_rotation<L>(rf_rotation<L>(w1, phi, wz), x, y, z);
}

} // namespace vortiq::lanes
