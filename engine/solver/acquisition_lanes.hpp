#pragma once
// What the acquisition kernels' bodies (acquisition_body.hpp, acquisition_quadratic.hpp) share:
// the block sizes, the gradient classes, the accumulator rows they add to and how a member adds
// its sums there.

#include "common/block_layout.hpp"

#include <type_traits>

namespace vortiq::lanes {

// Every function is a template over the lane type, so the AVX2 and portable builds never share
// an out-of-line copy.

inline constexpr int block_isochromats = static_cast<int>(isochromats_per_block);
inline constexpr int full_block_samples = static_cast<int>(samples_per_full_block);
inline constexpr int tail_group_samples = static_cast<int>(samples_per_tail_group);
inline constexpr int groups_per_block = block_isochromats / 8;

// The gradient classes: constant gradients carry the start moment and the slope; arbitrary
// gradients carry the encoded moment of every sample; flowing isochromats take arbitrary
// gradients and the first moments, encoded alike, which their velocities multiply; quadratic
// windows (acquisition_quadratic.hpp) carry the moments' start, slope and curvature.
struct ConstantGradient {};
struct ArbitraryGradient {};
struct FlowingGradient {};
struct QuadraticGradient {};
template <class Class> inline constexpr bool is_constant = std::is_same_v<Class, ConstantGradient>;
template <class Class> inline constexpr bool flows = std::is_same_v<Class, FlowingGradient>;
template <class Class>
inline constexpr bool is_quadratic = std::is_same_v<Class, QuadraticGradient>;

// A chunk's accumulator row for one channel: re[g - first] holds sample g's sum.
struct AccumulatorRow {
  double *re;
  double *im;
  int first;
};

// Complex product (x, y) times (c, s).
template <class L> void turn(typename L::F &x, typename L::F &y, typename L::F c, typename L::F s) {
  const typename L::F nx = L::fms(c, x, L::mul(s, y));
  y = L::fma(c, y, L::mul(s, x));
  x = nx;
}

// One sample's magnetisation decayed by e and added to its sums.
template <class L>
void decay_and_add(typename L::F &x, typename L::F &y, typename L::F e, typename L::F &re,
                   typename L::F &im) {
  x = L::mul(e, x);
  y = L::mul(e, y);
  re = L::add(re, x);
  im = L::add(im, y);
}

// A short member's sums of S samples at g, one vector of isochromats per sample: each vector's
// pairwise sum.
template <class L, int S>
void add_sample_sums(AccumulatorRow acc, int g, const typename L::F (&re)[S],
                     const typename L::F (&im)[S]) {
  for (int j = 0; j < S; ++j) {
    acc.re[g + j - acc.first] += static_cast<double>(L::pairwise_sum(re[j]));
    acc.im[g + j - acc.first] += static_cast<double>(L::pairwise_sum(im[j]));
  }
}

// A full member's sums of 64 samples at g: eight rows of eight consecutive samples in the lanes.
template <class L, int Rows>
void add_row_sums(AccumulatorRow acc, int g, const typename L::F (&re)[Rows],
                  const typename L::F (&im)[Rows]) {
  for (int r = 0; r < Rows; ++r) {
    float row_re[8], row_im[8];
    L::to_array(re[r], row_re);
    L::to_array(im[r], row_im);
    for (int j = 0; j < 8; ++j) {
      acc.re[g + 8 * r + j - acc.first] += static_cast<double>(row_re[j]);
      acc.im[g + 8 * r + j - acc.first] += static_cast<double>(row_im[j]);
    }
  }
}

} // namespace vortiq::lanes
