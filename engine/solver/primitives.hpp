#pragma once
// The 8-lane arithmetic primitives shared by the Bloch and acquisition kernels, written once
// over a lane type L (vortiq::avx2::Lanes or vortiq::portable::Lanes). Each lane follows the
// same sequence of single-precision operations on both lane types.

#include "solver/split_float.hpp"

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


// Sine and cosine of one argument. vsin and vcos reduce their arguments separately (vcos adds
// pi/2 first, which rounds at the argument's own scale: up to 1e-6 rad apart at 20 rad), so the
// pair is not quite a point of the unit circle. vsincos reduces once and evaluates both from
// the same reduced angle.
template <class L> struct SinCos { typename L::F s, c; };

// Taylor coefficients of sin(2 pi e) = e (2 pi + e^2 S(e^2)) and cos(2 pi e) = 1 + e^2 C(e^2)
// for |e| <= 1/8 turn, where the first omitted terms are 1.8e-9 and 1.1e-10. The leading
// coefficient is the float 6.2831855 plus a low part added separately: the remainder of 2 pi
// where the turns are exact, or that of 1 / 0.159154937 (the float of 1 / 2 pi that vsincos
// multiplies by), so that a small angle comes back with its own scale to about 1e-8.
inline constexpr float sincos_2pi = 6.28318548f, sincos_2pi_low = -1.74845553e-7f;
inline constexpr float inverse_2pi = 0.159154937f, inverse_2pi_low = 6.42063824e-9f;
inline constexpr float inverse_of_inverse_2pi_low = 7.86310892e-8f;
inline constexpr float sincos_s[4] = {-41.3417015f, 81.6052475f, -76.7058563f, 42.0586929f};
inline constexpr float sincos_c[5] = {-19.7392082f, 64.9393921f, -85.4568176f, 60.2446404f,
                                      -26.4262562f};

// Sine and cosine of 2 pi y for y in turns. The reduction is exact: r = y - round(y) lies in
// [-1/2, 1/2], and folding by the symmetries about 1/4 and 1/8 turn (0.5 - a, 0.25 - b,
// exact by Sterbenz's lemma where they are taken) leaves e in [0, 1/8]. Absolute error about
// 6e-8 (coefficient and result rounding); y = 0 gives exactly (0, 1) and y = 1/4 exactly (1, 0).
template <class L> SinCos<L> vsincos_turns(typename L::F y, float scale_low) {
  using F = typename L::F;
  const F r = L::sub(y, L::floor(L::add(y, L::set1(0.5f))));
  const F a = L::max(L::neg(r), r); // +0 for r = 0: x86 max returns the second of two zeros
  const F b = L::min(a, L::sub(L::set1(0.5f), a));
  const F e = L::min(b, L::sub(L::set1(0.25f), b));
  const F u = L::mul(e, e);
  F ps = L::fma(L::set1(sincos_s[3]), u, L::set1(sincos_s[2]));
  ps = L::fma(ps, u, L::set1(sincos_s[1]));
  ps = L::fma(ps, u, L::set1(sincos_s[0]));
  ps = L::fma(ps, u, L::set1(scale_low));
  const F se = L::fma(e, L::set1(sincos_2pi), L::mul(e, ps));
  F pc = L::fma(L::set1(sincos_c[4]), u, L::set1(sincos_c[3]));
  pc = L::fma(pc, u, L::set1(sincos_c[2]));
  pc = L::fma(pc, u, L::set1(sincos_c[1]));
  pc = L::fma(pc, u, L::set1(sincos_c[0]));
  const F ce = L::fma(pc, u, L::set1(1.0f));
  const auto low_octant = L::less_equal(b, L::set1(0.125f));
  const F sb = L::select(low_octant, se, ce); // sin(2 pi b), cos(2 pi b)
  const F cb = L::select(low_octant, ce, se);
  SinCos<L> out;
  out.s = L::select(L::less_equal(L::zero(), r), sb, L::neg(sb));
  out.c = L::select(L::less_equal(a, L::set1(0.25f)), cb, L::neg(cb));
  return out;
}

// vsincos: sine and cosine of x (radians) from one reduction, x / 2 pi rounded once. For
// |x| below a few radians the absolute error is about 1e-7 (that rounding, in proportion to
// |x|, and the polynomials); the pair's length differs from 1 by about 1e-7.
template <class L> SinCos<L> vsincos(typename L::F x) {
  return vsincos_turns<L>(L::mul(x, L::set1(inverse_2pi)), inverse_of_inverse_2pi_low);
}

// vsincos_precise: sine and cosine of x for large arguments that must keep their absolute
// precision: x / 2 pi is formed to about 1e-15 relative (the product's rounding error by a
// fused multiply-add, and the remainder of 1/2 pi beyond its float), and the part below the
// float's precision is applied to the result as a first-order rotation by d: (s + c d, c - s d).
// Absolute error about 1e-7 whatever |x| (below 2^20 turns). Costs about eight operations more
// than vsincos.
template <class L> SinCos<L> vsincos_precise(typename L::F x) {
  using F = typename L::F;
  const F inv = L::set1(inverse_2pi), inv_low = L::set1(inverse_2pi_low);
  const F y = L::mul(x, inv);
  const F y_low = L::fma(x, inv_low, L::fms(x, inv, y));
  SinCos<L> t = vsincos_turns<L>(y, sincos_2pi_low);
  const F d = L::mul(y_low, L::set1(sincos_2pi));
  const F s = L::fma(t.c, d, t.s);
  t.c = L::fnma(t.s, d, t.c);
  t.s = s;
  return t;
}

// rotate_z: rotates (x, y) about +z by angle a, counter-clockwise from x towards y. The sine
// and cosine come from one reduction (vsincos): fewer operations than vsin and vcos apart, and a
// pair on the unit circle to about 1e-7.
template <class L> void rotate_z(typename L::F &x, typename L::F &y, typename L::F a) {
  const SinCos<L> t = vsincos<L>(a);
  const auto nx = L::fms(t.c, x, L::mul(t.s, y));
  const auto ny = L::fma(t.c, y, L::mul(t.s, x));
  x = nx;
  y = ny;
}

// precess_and_decay: free precession of (x, y) by a radians (as rotate_z) and
// transverse decay by E2 = 1 + e2_minus_1, for a rotation whose result is carried on: the
// Bloch kernel's free interval, once per pulse, which in a steady state repeats the same
// rotation every repetition, so that rotate_z's length error of up to 2e-7 would add up over
// the hundreds of repetitions T1 and T2 remember. co and si come from vsincos_precise; their
// length's deviation d = co^2 + si^2 - 1 is formed without rounding (squares split by fused
// multiply-adds, the larger minus 1 exact by Sterbenz's lemma), and each component is formed
// as (co x - si y)(1 + g), with 1 + g = E2 (1 - d/2), and a single rounding at the end: the
// products split exactly, their sum by two_sum, g times it added to the low part. A correction
// of about 1e-8 applied by a rounding of its own would be lost whenever it is below half a unit
// in the last place, which is almost always. The length then changes by E2 and the final
// rounding, which differs from one repetition to the next: 640 repetitions of one angle stay
// within a random walk of about 1e-6. Under strong decay (E2 far below 1) the error is that
// rounding's 6e-8 of the length before the decay. A zero angle without decay leaves (x, y)
// exactly as they are (co = 1, si = 0, d = g = 0).
template <class L>
[[gnu::always_inline]] inline void precess_and_decay(typename L::F &x, typename L::F &y,
                                                     typename L::F a, typename L::F e2_minus_1) {
  using F = typename L::F;
  const SinCos<L> t = vsincos_precise<L>(a);
  const F p = L::mul(t.c, t.c), q = L::mul(t.s, t.s);
  const F pe = L::fms(t.c, t.c, p), qe = L::fms(t.s, t.s, q);
  const F d = L::add(L::add(L::sub(L::max(p, q), L::set1(1.0f)), L::min(p, q)), L::add(pe, qe));
  const F h = L::mul(d, L::set1(-0.5f));
  const F g = L::fma(e2_minus_1, h, L::add(e2_minus_1, h));
  // (u v + w z)(1 + g), rounded once (w = -si for x, +si for y).
  const auto turn = [&](F u, F v, F w, F z) {
    const Split<L> uv = two_product<L>(u, v), wz = two_product<L>(w, z);
    Split<L> sum = two_sum<L>(uv.hi, wz.hi);
    sum.lo = L::fma(g, sum.hi, L::add(sum.lo, L::add(uv.lo, wz.lo)));
    return L::add(sum.hi, sum.lo);
  };
  const F nx = turn(t.c, x, L::neg(t.s), y);
  y = turn(t.c, y, t.s, x);
  x = nx;
}

// vexpm1: e^x - 1 of each lane, the form in which a relaxation factor near 1 keeps its
// precision: exp(-1 us / 4 s) = 1 - 2.5e-7 lies within 2 units in the last place of 1 as a
// float, so vexp's 1.2e-7 error would be half the decay itself. x = n ln 2 + f with n the
// nearest integer to x log2 e (ln 2 split so that n ln 2 is exact) and |f| <= 0.35; then
// e^x - 1 = 2^n (e^f - 1) + (2^n - 1) with e^f - 1 from its Taylor polynomial of degree 7
// (truncation below 1.5e-8 relative) and one rounding at the end. Relative error about 1.5e-7
// wherever n = 0 (|x| < 0.35), and for larger |x| an absolute error of about 1e-7 of e^x
// (as vexp). vexpm1(0) = 0 exactly, so a zero interval or a zero rate leaves M exactly as it
// is. Arguments are clamped to [-88, 88] first (NaN passes: x86 min and max return their second
// operand then), so the polynomial never overflows: below about -87.3 the result is -1, above
// 88 it stays at e^88 - 1.
template <class L> typename L::F vexpm1(typename L::F x) {
  using F = typename L::F;
  x = L::max(L::set1(-88.0f), L::min(L::set1(88.0f), x));
  const F y = L::mul(x, L::set1(1.44269502f));
  const F n = L::max(L::set1(-126.0f), L::floor(L::add(y, L::set1(0.5f))));
  F f = L::fnma(n, L::set1(0.693145751953125f), x);
  f = L::fnma(n, L::set1(1.42860677e-6f), f);
  F p = L::fma(L::set1(1.0f / 5040), f, L::set1(1.0f / 720));
  p = L::fma(p, f, L::set1(1.0f / 120));
  p = L::fma(p, f, L::set1(1.0f / 24));
  p = L::fma(p, f, L::set1(1.0f / 6));
  p = L::fma(p, f, L::set1(0.5f));
  p = L::fma(p, f, L::set1(1.0f));
  p = L::mul(p, f);
  const F two_n = L::exp2_integral(n);
  return L::fma(two_n, p, L::sub(two_n, L::set1(1.0f)));
}

} // namespace vortiq::lanes
