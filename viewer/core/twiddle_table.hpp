#pragma once
// Twiddle factors, bit-reversal permutation and scale of one radix-2 transform length.

#include "aligned_buffer.hpp"

#include <cstdint>

namespace kview {

class TwiddleTable {
public:
  // Contract: `length` P is a power of two >= 1 (std::invalid_argument otherwise).
  // C[j] = cos(theta_j), S[j] = sin(theta_j) for j = 0 .. P/2 - 1, with theta_0 = 0 and
  // theta_(j+1) = theta_j + delta accumulated in double precision, delta = -8 atan(1) / P
  // (that is -2 pi / P); sine and cosine in double, stored as 32-bit floats.
  // reversed(n) reverses the log2(P) low bits of n; scale() is 1/sqrt(P) rounded to float.
  explicit TwiddleTable(int length);

  int length() const { return length_; }
  int log2_length() const { return log2_length_; }
  const float *cos_table() const { return cos_.data(); }
  const float *sin_table() const { return sin_.data(); }
  const std::uint32_t *bit_reversal() const { return reversed_.data(); }
  float scale() const { return scale_; }

private:
  int length_;
  int log2_length_;
  AlignedBuffer<float> cos_, sin_;
  AlignedBuffer<std::uint32_t> reversed_;
  float scale_;
};

} // namespace kview
