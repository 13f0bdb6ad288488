#pragma once
// Exact sums and products of floats, each as the unevaluated sum of two floats, over a lane
// type L: for the few results whose rounding would repeat identically every repetition of a
// sequence (the Bloch kernel's free precession) and so add up instead of averaging out.

namespace vortiq::lanes {

// A value held as the unevaluated sum hi + lo of two floats (about 48 significant bits).
template <class L> struct Split { typename L::F hi, lo; };

// a + b as the rounded sum and its exact rounding error, for any magnitudes (Knuth's TwoSum).
template <class L> Split<L> two_sum(typename L::F a, typename L::F b) {
  using F = typename L::F;
  const F s = L::add(a, b);
  const F bb = L::sub(s, a);
  return {s, L::add(L::sub(a, L::sub(s, bb)), L::sub(b, bb))};
}

// a + b as the rounded sum and its rounding error in three operations (Dekker's Fast2Sum):
// exact when |a| >= |b|; otherwise a is smaller than b and the error is off by at most a unit
// in the last place of that small sum.
template <class L> Split<L> fast_two_sum(typename L::F a, typename L::F b) {
  const typename L::F s = L::add(a, b);
  return {s, L::sub(b, L::sub(s, a))};
}

// a b as the rounded product and its exact rounding error (one fused multiply-add).
template <class L> Split<L> two_product(typename L::F a, typename L::F b) {
  const typename L::F p = L::mul(a, b);
  return {p, L::fms(a, b, p)};
}

} // namespace vortiq::lanes
