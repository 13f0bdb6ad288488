#pragma once
// Which grid cells a sample touches, shared by gridding and density estimation.
//
// The reference order visits every cell within W of a sample on each axis (2W + 1 cells), but
// kernel_weight is exactly 0 for every distance of W/2 or more, so at most W consecutive cells
// per axis can receive anything. The fast path visits exactly W cells per axis, chosen so that
// they contain every cell of non-zero weight; cells with zero weight add +0 or -0, which leaves
// a sum unchanged, so both orders give bit-identical sums.

#include "kaiser_bessel.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace recon::detail {

// Axes up to this size take the fast path: their cell coordinates and the distances to them
// are exact floats where it matters, so the window below provably holds the whole support.
inline constexpr int max_fast_axis = 1 << 22;

// Tables up to this size take the fast path: the table size is an exact float, so clamping
// the rounded index in floats equals clamping it as an integer.
inline constexpr int max_fast_table = 1 << 24;

inline bool fast_axis(int n, int kernel_width) { return n >= kernel_width && n <= max_fast_axis; }

// The two orders a routine is written in: the fast one over W-cell windows, W a compile-time
// constant so that the window loops unroll, and the reference one over every cell within W,
// the width read from the table.
template <int W> struct FastWidth { static constexpr int value = W; };
struct ReferenceOrder {};

template <int W, class Visit> void visit_fast_width(int width, Visit &visit) {
  if constexpr (W < max_kernel_width) {
    if (width != W)
      return visit_fast_width<W + 1>(width, visit);
  }
  visit(FastWidth<W>{});
}

// Calls visit(FastWidth<W>{}) with W the table's kernel width when the fast window applies to
// every axis of `shape` and to the table, and visit(ReferenceOrder{}) otherwise: the one place
// where gridding and density estimation turn the run-time width into a compile-time one.
// Requires a table that check_table accepts (width 2..5).
template <class Shape>
bool fast_window_applies(const KaiserBesselTable &table, const Shape &shape) {
  bool fast = table.table_size <= max_fast_table;
  for (int n : shape)
    fast = fast && fast_axis(n, table.kernel_width);
  return fast;
}

template <std::size_t D, class Visit>
void dispatch_kernel_width(const KaiserBesselTable &table, const std::array<int, D> &shape,
                           Visit &&visit) {
  if (!fast_window_applies(table, shape))
    return visit(ReferenceOrder{});
  visit_fast_width<min_kernel_width>(table.kernel_width, visit);
}

// W consecutive cells of one axis, all inside it, with their kernel weights.
template <int W> struct AxisWindow {
  int start;
  float weight[W];
};

// weight[k] = kernel_weight(x - (start + k)) for k < W, four cells at a time: the same float
// operations as kernel_weight (|d| * scale, + 0.49999997, truncation), the clamp to N done on
// the float (exact for N <= max_fast_table). Requires |x - start| < 2^31 / scale - W.
template <int W>
inline void lookup_weights(const KaiserBesselTable &table, float x, int start, float *weight) {
  constexpr int lanes = (W + 3) / 4 * 4;
  alignas(16) std::int32_t index[lanes];
#if defined(__SSE2__)
  const __m128 vx = _mm_set1_ps(x), scale = _mm_set1_ps(table.scale);
  const __m128 bias = _mm_set1_ps(0.49999997f), sign = _mm_set1_ps(-0.0f);
  const __m128 last = _mm_set1_ps(static_cast<float>(table.table_size));
  for (int c = 0; c < lanes; c += 4) {
    const __m128i cells = _mm_add_epi32(_mm_set1_epi32(start + c), _mm_setr_epi32(0, 1, 2, 3));
    const __m128 d = _mm_sub_ps(vx, _mm_cvtepi32_ps(cells));
    const __m128 a = _mm_add_ps(_mm_mul_ps(_mm_andnot_ps(sign, d), scale), bias);
    _mm_store_si128(reinterpret_cast<__m128i *>(index + c), _mm_cvttps_epi32(_mm_min_ps(a, last)));
  }
#else
  const float last = static_cast<float>(table.table_size);
  for (int k = 0; k < lanes; ++k) {
    const float a = std::fabs(x - static_cast<float>(start + k)) * table.scale + 0.49999997f;
    index[k] = static_cast<std::int32_t>(std::min(a, last));
  }
#endif
  for (int k = 0; k < W; ++k)
    weight[k] = table.values[index[k]];
}

// The first cell of the W-cell window of grid coordinate x on an axis of n cells
// (W <= n <= max_fast_axis), in `start`; false when no cell of the axis gets a non-zero weight
// (x outside the grid, infinite or NaN). The window holds every cell of non-zero weight.
template <int W>
inline bool window_start(const KaiserBesselTable &table, float x, int n, int &start) {
  constexpr float half = W * 0.5f;
  // Cell 0 and cell n-1 bound the distances: outside this open interval every weight is 0.
  if (!(x > -half) || !(x - static_cast<float>(n - 1) < half))
    return false;
  // The support (x - W/2, x + W/2) lies in [j0, j0 + W] for j0 = floor(x + W/2) - W (x + W/2
  // is positive here, so truncation floors); it holds at most W integers, so one of the two
  // W-cell windows starting at j0 or j0 + 1 covers it. j0 is outside the support when its
  // rounded table index reaches the final 0 entry.
  start = static_cast<int>(x + half) - W;
  if (std::fabs(x - static_cast<float>(start)) * table.scale + 0.49999997f >=
      static_cast<float>(table.table_size))
    ++start;
  // Near an edge, slide the window inside the axis: the cells it gains lie outside the
  // support and get weight 0, the cells it loses are outside the grid.
  start = std::clamp(start, 0, n - W);
  return true;
}

// Fills `window` for grid coordinate x on an axis of n cells, as window_start places it; the
// weights are kernel_weight(x - j) exactly as the reference order computes them.
template <int W>
inline bool axis_window(const KaiserBesselTable &table, float x, int n, AxisWindow<W> &window) {
  if (!window_start<W>(table, x, n, window.start))
    return false;
  lookup_weights<W>(table, x, window.start, window.weight);
  return true;
}

// Float to 32-bit integer by truncation; NaN and values outside the range give INT_MIN, as the
// hardware conversion does, so that the reference ranges come out empty.
inline int truncate_to_int32(float v) {
  if (v >= -0x1p31f && v < 0x1p31f)
    return static_cast<int>(v);
  return INT_MIN;
}

// Inclusive cell range [first, last] of the reference order: every cell within `width` of x,
// clipped to an axis of n cells. Empty when first > last.
struct CellRange {
  int first;
  int last;
};

inline CellRange reference_range(float x, float width, int n) {
  const int lo = truncate_to_int32(std::ceil(x - width));
  const int hi = truncate_to_int32(std::floor(x + width));
  return {std::max(0, lo), std::min(hi, n - 1)};
}

} // namespace recon::detail
