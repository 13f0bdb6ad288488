#pragma once
// The phase image, fast: atan2 in milliradians rounded to float, identical to
// (float)(std::atan2((double)im, (double)re) * 1000) for every input.

#include <cstddef>

namespace kview {

// Contract: out[i] = (float)(atan2((double)im[i], (double)re[i]) * 1000.0), bit for bit the
// same as computing it with the C library. A vectorisable rational approximation (relative
// error below 1e-15) is used wherever its result rounds to one float unambiguously: when
// both ends of [w (1 - 1e-12), w (1 + 1e-12)] round to the same float, so does every value
// inside, the library's own result among them. The rest (about one value in 10^4, and zeros,
// infinities and NaN) take the library call.
void phase_milliradians(const float *re, const float *im, float *out, std::size_t n);

// The approximation alone, in radians, for finite inputs not both zero (for tests).
double approximate_atan2(double y, double x);

} // namespace kview
