#include "twiddle_table.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kview {
namespace {

int checked_log2(int length) {
  if (length < 1 || (length & (length - 1)) != 0)
    throw std::invalid_argument("FFT length must be a power of two, got " + std::to_string(length));
  int bits = 0;
  while ((1 << bits) < length)
    ++bits;
  return bits;
}

std::uint32_t reverse_bits(std::uint32_t n, int bits) {
  std::uint32_t r = 0;
  for (int b = 0; b < bits; ++b)
    r |= ((n >> b) & 1u) << (bits - 1 - b);
  return r;
}

} // namespace

TwiddleTable::TwiddleTable(int length)
    : length_(length), log2_length_(checked_log2(length)), cos_(length / 2), sin_(length / 2),
      reversed_(length), scale_(static_cast<float>(1.0 / std::sqrt(static_cast<double>(length)))) {
  const double delta = -8.0 * std::atan(1.0) / length;
  double theta = 0.0;
  for (int j = 0; j < length / 2; ++j) {
    cos_[j] = static_cast<float>(std::cos(theta));
    sin_[j] = static_cast<float>(std::sin(theta));
    theta += delta;
  }
  for (int n = 0; n < length; ++n)
    reversed_[n] = reverse_bits(static_cast<std::uint32_t>(n), log2_length_);
}

} // namespace kview
