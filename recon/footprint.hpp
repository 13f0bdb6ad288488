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
#include <climits>
#include <cmath>
#include <cstdint>

namespace recon::detail {

// Axes up to this size take the fast path: their cell coordinates and the distances to them
// are exact floats where it matters, so the window below provably holds the whole support.
inline constexpr int max_fast_axis = 1 << 22;

inline bool fast_axis(int n, int kernel_width) { return n >= kernel_width && n <= max_fast_axis; }

// W consecutive cells of one axis, all inside it, with their kernel weights.
template <int W> struct AxisWindow {
  int start = 0;
  float weight[W];
};

// Fills `window` for grid coordinate x on an axis of n cells (W <= n <= max_fast_axis) and
// returns false when no cell of the axis gets a non-zero weight (x outside the grid, infinite
// or NaN). The weights are kernel_weight(x - j) exactly as the reference order computes them.
template <int W>
inline bool axis_window(const KaiserBesselTable &table, float x, int n, AxisWindow<W> &window) {
  constexpr float half = W * 0.5f;
  // Cell 0 and cell n-1 bound the distances: outside this open interval every weight is 0.
  if (!(x > -half) || !(x - static_cast<float>(n - 1) < half))
    return false;
  // The support (x - W/2, x + W/2) lies in [j0, j0 + W]; it holds at most W integers, so one
  // of the two W-cell windows starting at j0 or j0 + 1 covers it.
  int start = static_cast<int>(std::floor(x - half));
  if (kernel_weight(table, x - static_cast<float>(start)) == 0.0f)
    ++start;
  // Near an edge, slide the window inside the axis: the cells it gains lie outside the
  // support and get weight 0, the cells it loses are outside the grid.
  start = std::clamp(start, 0, n - W);
  window.start = start;
  for (int k = 0; k < W; ++k)
    window.weight[k] = kernel_weight(table, x - static_cast<float>(start + k));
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
