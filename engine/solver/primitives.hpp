#pragma once
// The 8-lane arithmetic primitives shared by the Bloch and acquisition kernels, written once
// over a lane type L (vortiq::avx2::Lanes or vortiq::portable::Lanes). Each lane follows the
// same sequence of single-precision operations on both lane types.

#include <cstddef>

namespace vortiq::lanes {

// Coefficients of sin(2 pi r) = r * P(r^2) on 0 <= r <= 1/4: a minimax fit of the relative
// error (about 3e-8 after rounding the coefficients to float), constrained so that
// P(1/16) / 4 = 1 exactly. sin(pi/2), and with it cos(0), therefore evaluates to exactly 1 and
// a rotation by a tiny angle keeps |M|. (Taylor coefficients of the same degree give
// cos 0 = 1.0000036, which grows |M| by 3.6e-6 on every RF sample.)
inline constexpr float sin_c0 = 6.2831855f;
inline constexpr float sin_c1 = -41.34176f;
inline constexpr float sin_c2 = 81.60776f;
inline constexpr float sin_c3 = -76.700516f;
inline constexpr float sin_c4 = 40.622314f;

// vsin: sine of each lane, any finite argument. Absolute error about 1e-7 for |x| below a few
// radians (argument rounding grows it in proportion to |x|); vsin(pi/2) = 1 exactly.
template <class L> typename L::F vsin(typename L::F x) {
  using F = typename L::F;
  const F y = L::mul(x, L::set1(0.159154937f));
  const F t = L::sub(y, L::floor(y)); // fraction of a turn, [0, 1)
  const auto first_half = L::less_equal(t, L::set1(0.5f));
  const F r1 = L::select(first_half, t, L::sub(t, L::set1(0.5f)));
  const F r = L::select(L::less_equal(r1, L::set1(0.25f)), r1, L::sub(L::set1(0.5f), r1));
  const F u = L::mul(r, r);
  F p = L::fma(L::set1(sin_c4), u, L::set1(sin_c3));
  p = L::fma(p, u, L::set1(sin_c2));
  p = L::fma(p, u, L::set1(sin_c1));
  p = L::fma(p, u, L::set1(sin_c0));
  const F v = L::mul(p, r);
  return L::select(first_half, v, L::neg(v));
}

// vcos: cosine of each lane as vsin(x + pi/2); vcos(0) = 1 exactly.
template <class L> typename L::F vcos(typename L::F x) {
  return vsin<L>(L::add(x, L::set1(1.57079637f)));
}

// vexp: e^x of each lane. Relative error about 1e-7 for -1 <= x <= 0 and 1e-6 down to -20
// (argument rounding); vexp(0) = 0.999999881. Arguments below about -87.3 give 2^-126 times the
// polynomial instead of 0; above about 88 the result saturates at 2^127 times the polynomial.
template <class L> typename L::F vexp(typename L::F x) {
  using F = typename L::F;
  const F y = L::mul(x, L::set1(1.44269502f));
  const F n = L::floor(y);
  const F f = L::sub(y, n);
  // Clamping the exponent in float keeps the integer conversion in range (also for NaN and
  // infinities) and equals clamping k = n + 127 to 1..254.
  const F e = L::max(L::min(n, L::set1(127.0f)), L::set1(-126.0f));
  F p = L::fma(L::set1(0.00189646136f), f, L::set1(0.00894282945f));
  p = L::fma(p, f, L::set1(0.0558662452f));
  p = L::fma(p, f, L::set1(0.240139708f));
  p = L::fma(p, f, L::set1(0.693154812f));
  p = L::fma(p, f, L::set1(0.999999881f));
  return L::mul(p, L::exp2_integral(e));
}

// rotate_z: rotates (x, y) about +z by angle a, counter-clockwise from x towards y.
template <class L> void rotate_z(typename L::F &x, typename L::F &y, typename L::F a) {
  const auto co = vcos<L>(a);
  const auto si = vsin<L>(a);
  const auto nx = L::fms(co, x, L::mul(si, y));
  const auto ny = L::fma(co, y, L::mul(si, x));
  x = nx;
  y = ny;
}

// The rotation of rotate_rf split in two: the coefficients, which depend only on the field, and
// their application to M. Kernels compute the coefficients of several samples ahead, so that
// their long sine, cosine and square-root chains overlap instead of waiting on M.
template <class L> struct RfRotation {
  typename L::F c[9];  // row-major Rodrigues matrix times |w|^2
  typename L::F scale; // 1 / |w|^2
};

// The axis part of the rotation: w's transverse components and |w|, with the constant 1e-32
// added under the root (squares added by fused multiply-adds in the order z, y, x) so |w| > 0.
template <class L> struct RfAxis { typename L::F wx, wy, wz, th; };
// The transverse components w1 (cos phi, sin phi); then |w| from them and wz.
template <class L> void rf_transverse(typename L::F w1, typename L::F phi, RfAxis<L> &a) {
  a.wx = L::mul(vcos<L>(phi), w1);
  a.wy = L::mul(vsin<L>(phi), w1);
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

// Rodrigues' formula multiplied through by th^2 = |w|^2, from the axis and co = vcos(th),
// si = vsin(th); no division by |w| is needed, and a zero field gives the identity times
// vcos(1e-16) = 1.
template <class L> RfRotation<L> rf_matrix(const RfAxis<L> &a, typename L::F co, typename L::F si) {
  using F = typename L::F;
  const F wx = a.wx, wy = a.wy, wz = a.wz, th = a.th;
  const F u = L::sub(L::set1(1.0f), co);
  const F q = L::mul(th, si);
  const F h = L::mul(th, th);
  const F hc = L::mul(h, co);
  const F uwx = L::mul(u, wx);
  const F uwy = L::mul(u, wy);
  const F uxy = L::mul(uwx, wy);
  const F uxz = L::mul(uwx, wz);
  const F uyz = L::mul(uwy, wz);
  const F qx = L::mul(q, wx);
  const F qy = L::mul(q, wy);
  const F qz = L::mul(q, wz);
  RfRotation<L> r;
  r.c[0] = L::add(hc, L::mul(uwx, wx));
  r.c[1] = L::sub(uxy, qz);
  r.c[2] = L::add(uxz, qy);
  r.c[3] = L::add(uxy, qz);
  r.c[4] = L::add(hc, L::mul(uwy, wy));
  r.c[5] = L::sub(uyz, qx);
  r.c[6] = L::sub(uxz, qy);
  r.c[7] = L::add(uyz, qx);
  r.c[8] = L::add(hc, L::mul(L::mul(u, wz), wz));
  r.scale = L::div(L::set1(1.0f), h);
  return r;
}

// Coefficients of the rotation by the angle |w| about w = (w1 cos phi, w1 sin phi, wz),
// right-handed (dM/dt = w x M).
template <class L>
RfRotation<L> rf_rotation(typename L::F w1, typename L::F phi, typename L::F wz) {
  const RfAxis<L> a = rf_axis<L>(w1, phi, wz);
  return rf_matrix<L>(a, vcos<L>(a.th), vsin<L>(a.th));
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
  F co[N], si[N];
  for (std::size_t s = 0; s < count; ++s)
    rf_transverse<L>(w1[s], phi[s], axes[s]);
  for (std::size_t s = 0; s < count; ++s)
    rf_length<L>(wz[s], axes[s]);
  for (std::size_t s = 0; s < count; ++s) {
    co[s] = vcos<L>(axes[s].th);
    si[s] = vsin<L>(axes[s].th);
  }
  for (std::size_t s = 0; s < count; ++s)
    out[s] = rf_matrix<L>(axes[s], co[s], si[s]);
}

// M = (R M) / |w|^2, each row summed as r0 x + r1 y + r2 z with fused multiply-adds.
template <class L>
void apply_rotation(const RfRotation<L> &r, typename L::F &x, typename L::F &y, typename L::F &z) {
  using F = typename L::F;
  const F nx = L::fma(r.c[2], z, L::fma(r.c[1], y, L::mul(r.c[0], x)));
  const F ny = L::fma(r.c[5], z, L::fma(r.c[4], y, L::mul(r.c[3], x)));
  const F nz = L::fma(r.c[8], z, L::fma(r.c[7], y, L::mul(r.c[6], x)));
  x = L::mul(nx, r.scale);
  y = L::mul(ny, r.scale);
  z = L::mul(nz, r.scale);
}

// rotate_rf: rotates M = (x, y, z) by the angle |w| about w = (w1 cos phi, w1 sin phi, wz),
// right-handed.
template <class L>
void rotate_rf(typename L::F &x, typename L::F &y, typename L::F &z, typename L::F w1,
               typename L::F phi, typename L::F wz) {
  apply_rotation<L>(rf_rotation<L>(w1, phi, wz), x, y, z);
}

} // namespace vortiq::lanes
