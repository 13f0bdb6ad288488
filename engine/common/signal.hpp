#pragma once
#include "common/aligned_allocator.hpp"

#include <complex>
#include <cstddef>

namespace vortiq {

// One receive channel's simulated signal: complex samples in acquisition order.
using Signal = AlignedVector<std::complex<double>>;

// The single-precision form every consumer of a signal gets (signal files, the Python API):
// 2 * signal.size() floats at `pairs`, (real, imaginary) per sample, each part rounded to the
// nearest float.
inline void write_single_precision_pairs(const Signal &signal, float *pairs) {
  for (std::size_t i = 0; i < signal.size(); ++i) {
    pairs[2 * i] = static_cast<float>(signal[i].real());
    pairs[2 * i + 1] = static_cast<float>(signal[i].imag());
  }
}

} // namespace vortiq
