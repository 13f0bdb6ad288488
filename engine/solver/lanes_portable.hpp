#pragma once
// Eight single-precision lanes as a plain array, for processors without AVX2/FMA. Every
// operation does per lane exactly what the AVX2 instruction does (one rounding for fused
// multiply-adds, x86 min/max NaN rules), so both paths give bit-identical results.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vortiq::portable {

struct Lanes {
  static constexpr int width = 8;
  struct F {
    float v[8];
  };
  struct Mask {
    bool v[8];
  };

  template <class Op> static F map(Op op) {
    F r;
    for (int i = 0; i < 8; ++i)
      r.v[i] = op(i);
    return r;
  }

  static F load(const float *p) {
    return map([&](int i) { return p[i]; });
  }
  static F load_unaligned(const float *p) { return load(p); }
  static void store(float *p, const F &v) { std::memcpy(p, v.v, sizeof v.v); }
  static void store_unaligned(float *p, const F &v) { store(p, v); }
  static F set1(float s) {
    return map([&](int) { return s; });
  }
  static F zero() { return set1(0.0f); }
  static F iota() {
    return map([](int i) { return static_cast<float>(i); });
  }

  static F add(const F &a, const F &b) {
    return map([&](int i) { return a.v[i] + b.v[i]; });
  }
  static F sub(const F &a, const F &b) {
    return map([&](int i) { return a.v[i] - b.v[i]; });
  }
  static F mul(const F &a, const F &b) {
    return map([&](int i) { return a.v[i] * b.v[i]; });
  }
  static F div(const F &a, const F &b) {
    return map([&](int i) { return a.v[i] / b.v[i]; });
  }
  static F sqrt(const F &a) {
    return map([&](int i) { return std::sqrt(a.v[i]); });
  }
  static F floor(const F &a) {
    return map([&](int i) { return std::floor(a.v[i]); });
  }
  static F fma(const F &a, const F &b, const F &c) {
    return map([&](int i) { return std::fma(a.v[i], b.v[i], c.v[i]); });
  }
  static F fms(const F &a, const F &b, const F &c) {
    return map([&](int i) { return std::fma(a.v[i], b.v[i], -c.v[i]); });
  }
  static F fnma(const F &a, const F &b, const F &c) {
    return map([&](int i) { return std::fma(-a.v[i], b.v[i], c.v[i]); });
  }
  static F neg(const F &a) {
    return map([&](int i) { return -a.v[i]; });
  }
  static F min(const F &a, const F &b) {
    return map([&](int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
  }
  static F max(const F &a, const F &b) {
    return map([&](int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; });
  }

  static Mask less_equal(const F &a, const F &b) {
    Mask m;
    for (int i = 0; i < 8; ++i)
      m.v[i] = a.v[i] <= b.v[i];
    return m;
  }
  static F select(const Mask &mask, const F &a, const F &b) {
    return map([&](int i) { return mask.v[i] ? a.v[i] : b.v[i]; });
  }

  static F exp2_integral(const F &e) {
    return map([&](int i) {
      const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(e.v[i]) + 127)
                                 << 23;
      float r;
      std::memcpy(&r, &bits, sizeof r);
      return r;
    });
  }

  static float pairwise_sum(const F &a) {
    const float *l = a.v;
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
  }
  static void to_array(const F &v, float *out) { std::memcpy(out, v.v, sizeof v.v); }
};

} // namespace vortiq::portable
