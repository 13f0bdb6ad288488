#pragma once
// The 8-lane arithmetic primitives shared by the Bloch and acquisition kernels, written once
// over a lane type L (vortiq::avx2::Lanes or vortiq::portable::Lanes). Each lane follows the
// same sequence of single-precision operations on both lane types.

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

// rotate_rf: rotates M = (x, y, z) by the angle |w| about w = (w1 cos phi, w1 sin phi, wz),
// right-handed (dM/dt = w x M). Rodrigues' formula multiplied through by |w|^2, so no division
// by |w| is needed; the constant 1e-32 keeps |w| above 0, and a zero field multiplies M by
// vcos(1e-16) = 1.
template <class L>
void rotate_rf(typename L::F &x, typename L::F &y, typename L::F &z, typename L::F w1,
               typename L::F phi, typename L::F wz) {
  using F = typename L::F;
  const F wx = L::mul(vcos<L>(phi), w1);
  const F wy = L::mul(vsin<L>(phi), w1);
  F sq = L::fma(wz, wz, L::set1(1e-32f));
  sq = L::fma(wy, wy, sq);
  sq = L::fma(wx, wx, sq);
  const F th = L::sqrt(sq);
  const F co = vcos<L>(th);
  const F si = vsin<L>(th);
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
  const F r00 = L::add(hc, L::mul(uwx, wx));
  const F r11 = L::add(hc, L::mul(uwy, wy));
  const F r22 = L::add(hc, L::mul(L::mul(u, wz), wz));
  const F nx = L::fma(L::add(uxz, qy), z, L::fma(L::sub(uxy, qz), y, L::mul(r00, x)));
  const F ny = L::fma(L::sub(uyz, qx), z, L::fma(r11, y, L::mul(L::add(uxy, qz), x)));
  const F nz = L::fma(r22, z, L::fma(L::add(uyz, qx), y, L::mul(L::sub(uxz, qy), x)));
  const F scale = L::div(L::set1(1.0f), h);
  x = L::mul(nx, scale);
  y = L::mul(ny, scale);
  z = L::mul(nz, scale);
}

} // namespace vortiq::lanes
