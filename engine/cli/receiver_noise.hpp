#pragma once
// Receiver noise for `save complex ... noise=SIGMA`: complex white Gaussian noise added to a
// copy of the signals, optionally correlated between the receive channels.

#include "common/signal.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vortiq {

struct NoiseOptions {
  double sigma = 0.0;                // complex standard deviation: E|n|^2 = sigma^2
  std::optional<std::uint64_t> seed; // none: a fresh seed from the system
  std::string covariance_path;       // empty: independent channels of equal power
};

// The signals plus noise n = sigma L z per sample, z standard complex normal per channel
// (real and imaginary parts independent, variance 1/2 each) and L the Cholesky factor of the
// channel covariance C (identity without a file), so E[n n^H] = sigma^2 C. The covariance file
// holds channels x channels complex64 (real, imaginary) values, row after row; it must be
// Hermitian and positive definite. The draws come from a 64-bit Mersenne twister and a
// Box-Muller transform of its own, so a seed gives the same noise on every platform.
std::vector<Signal> with_noise(const std::vector<Signal> &signals, const NoiseOptions &options);

} // namespace vortiq
