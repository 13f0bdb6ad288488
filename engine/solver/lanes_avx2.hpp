#pragma once
// Eight single-precision lanes in one AVX2 register. Include only from translation units
// built with the AVX2/FMA flags; everything here is always inlined, so no out-of-line copy
// with AVX2 instructions can leak into the baseline code.

#include <immintrin.h>

#include <cstdint>

namespace vortiq::avx2 {

struct Lanes {
  using F = __m256;
  using Mask = __m256;
  static constexpr int width = 8;

  static F load(const float *p) { return _mm256_load_ps(p); }
  static F load_unaligned(const float *p) { return _mm256_loadu_ps(p); }
  static void store(float *p, F v) { _mm256_store_ps(p, v); }
  static void store_unaligned(float *p, F v) { _mm256_storeu_ps(p, v); }
  static F set1(float v) { return _mm256_set1_ps(v); }
  static F zero() { return _mm256_setzero_ps(); }
  // 0, 1, ..., 7: the lane numbers.
  static F iota() { return _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f); }

  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F div(F a, F b) { return _mm256_div_ps(a, b); }
  static F sqrt(F a) { return _mm256_sqrt_ps(a); }
  static F floor(F a) { return _mm256_floor_ps(a); }
  // a * b + c, a * b - c and c - a * b, each rounded once.
  static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
  static F fms(F a, F b, F c) { return _mm256_fmsub_ps(a, b, c); }
  static F fnma(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
  static F neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  // The x86 semantics: the second operand when either is NaN.
  static F min(F a, F b) { return _mm256_min_ps(a, b); }
  static F max(F a, F b) { return _mm256_max_ps(a, b); }

  static Mask less_equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  // Lane-wise mask ? a : b.
  static F select(Mask mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }

  // 2^e for integral e in [-126, 127] held as floats.
  static F exp2_integral(F e) {
    const __m256i k = _mm256_add_epi32(_mm256_cvttps_epi32(e), _mm256_set1_epi32(127));
    return _mm256_castsi256_ps(_mm256_slli_epi32(k, 23));
  }

  // Pairwise lane sum ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)).
  static float pairwise_sum(F v) {
    const __m256 pairs = _mm256_hadd_ps(v, v);         // l0+l1, l2+l3, l0+l1, l2+l3 | l4+l5, ...
    const __m256 quads = _mm256_hadd_ps(pairs, pairs); // (l0+l1)+(l2+l3) | (l4+l5)+(l6+l7)
    const __m128 low = _mm256_castps256_ps128(quads);
    const __m128 high = _mm256_extractf128_ps(quads, 1);
    return _mm_cvtss_f32(_mm_add_ss(low, high));
  }
  static void to_array(F v, float *out) { _mm256_storeu_ps(out, v); }
};

} // namespace vortiq::avx2
