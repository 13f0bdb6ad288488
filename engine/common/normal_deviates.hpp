#pragma once
// Standard normal deviates from 32-bit random words by the Box-Muller transform: two words give
// two independent N(0, 1) numbers, exactly (no rejection, no table), which is what a counter-based
// generator needs: each counter's output is used on its own.

#include <array>
#include <cmath>
#include <cstdint>

namespace vortiq {

// The word as a uniform number in the open interval (0, 1): (w + 1/2) / 2^32, exact in double,
// so that the logarithm below is finite. The smallest is 2^-33, which bounds the deviates at
// sqrt(-2 ln 2^-33) = 6.77: the normal's mass beyond that, 1.3e-11, is below the words' own
// resolution.
inline double open_unit_interval(std::uint32_t w) {
  return (static_cast<double>(w) + 0.5) * 0x1p-32;
}

// Box-Muller: r = sqrt(-2 ln u1), (r cos 2 pi u2, r sin 2 pi u2), in double precision (the
// library's logarithm, sine and cosine, correctly rounded to within an ulp or so).
inline std::array<double, 2> normal_pair(std::uint32_t w1, std::uint32_t w2) {
  const double r = std::sqrt(-2.0 * std::log(open_unit_interval(w1)));
  const double angle = 6.283185307179586 * open_unit_interval(w2);
  return {r * std::cos(angle), r * std::sin(angle)};
}

} // namespace vortiq
