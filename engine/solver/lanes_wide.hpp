#pragma once
// N registers of a lane type L used as one lane type of N x 8 lanes. Every operation is issued
// for all N parts one after the other, so N independent dependency chains advance together and
// the processor overlaps their latencies; each lane still does exactly what L does.

namespace vortiq::lanes {

template <class L, int N> struct Wide {
  static constexpr int parts = N;
  static constexpr int width = L::width * N;
  struct F {
    typename L::F p[N];
  };
  struct Mask {
    typename L::Mask p[N];
  };

  template <class Op> [[gnu::always_inline]] static F each(Op op) {
    F r;
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
      r.p[i] = op(i);
    return r;
  }

  static F load(const float *p) {
    return each([&](int i) { return L::load(p + i * L::width); });
  }
  static void store(float *p, const F &v) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
      L::store(p + i * L::width, v.p[i]);
  }
  static F set1(float s) {
    return each([&](int) { return L::set1(s); });
  }
  static F zero() { return set1(0.0f); }

  static F add(const F &a, const F &b) {
    return each([&](int i) { return L::add(a.p[i], b.p[i]); });
  }
  static F sub(const F &a, const F &b) {
    return each([&](int i) { return L::sub(a.p[i], b.p[i]); });
  }
  static F mul(const F &a, const F &b) {
    return each([&](int i) { return L::mul(a.p[i], b.p[i]); });
  }
  static F div(const F &a, const F &b) {
    return each([&](int i) { return L::div(a.p[i], b.p[i]); });
  }
  static F sqrt(const F &a) {
    return each([&](int i) { return L::sqrt(a.p[i]); });
  }
  static F floor(const F &a) {
    return each([&](int i) { return L::floor(a.p[i]); });
  }
  static F fma(const F &a, const F &b, const F &c) {
    return each([&](int i) { return L::fma(a.p[i], b.p[i], c.p[i]); });
  }
  static F fms(const F &a, const F &b, const F &c) {
    return each([&](int i) { return L::fms(a.p[i], b.p[i], c.p[i]); });
  }
  static F fnma(const F &a, const F &b, const F &c) {
    return each([&](int i) { return L::fnma(a.p[i], b.p[i], c.p[i]); });
  }
  static F neg(const F &a) {
    return each([&](int i) { return L::neg(a.p[i]); });
  }
  static F min(const F &a, const F &b) {
    return each([&](int i) { return L::min(a.p[i], b.p[i]); });
  }
  static F max(const F &a, const F &b) {
    return each([&](int i) { return L::max(a.p[i], b.p[i]); });
  }
  static Mask less_equal(const F &a, const F &b) {
    Mask m;
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i)
      m.p[i] = L::less_equal(a.p[i], b.p[i]);
    return m;
  }
  static F select(const Mask &m, const F &a, const F &b) {
    return each([&](int i) { return L::select(m.p[i], a.p[i], b.p[i]); });
  }
  static F exp2_integral(const F &e) {
    return each([&](int i) { return L::exp2_integral(e.p[i]); });
  }
};

} // namespace vortiq::lanes
