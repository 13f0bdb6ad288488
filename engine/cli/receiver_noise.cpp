#include "cli/receiver_noise.hpp"

#include "common/physical_constants.hpp"
#include "phantom/raw_reader.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>

namespace vortiq {

namespace {

using Complex = std::complex<double>;
using Matrix = std::vector<Complex>; // row-major, channels x channels

std::runtime_error covariance_error(const std::string &path, const std::string &reason) {
  return std::runtime_error("Invalid noise covariance:\"" + path + "\".\n" + reason);
}

Matrix read_covariance(const std::string &path, std::size_t channels) {
  MapFile file;
  file.fileName = path;
  file.dtype = DataType::complex64;
  const ComplexMap values = read_complex_map(file, channels * channels, MapPair{});
  Matrix c(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    c[i] = Complex(values[i].first, values[i].second);
  return c;
}

// The lower triangular L with L L^H = C, checking that C is Hermitian (to single-precision
// rounding of the file's values) and positive definite.
Matrix cholesky(const Matrix &c, std::size_t n, const std::string &path) {
  double scale = 0.0;
  for (const Complex &v : c)
    scale = std::max(scale, std::abs(v));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j)
      if (!(std::abs(c[i * n + j] - std::conj(c[j * n + i])) <= 1e-6 * scale))
        throw covariance_error(path, "The matrix is not Hermitian: element (" + std::to_string(i) +
                                         ", " + std::to_string(j) + ") is not the conjugate of (" +
                                         std::to_string(j) + ", " + std::to_string(i) + ").");
  Matrix l(n * n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    double diagonal = c[j * n + j].real();
    for (std::size_t k = 0; k < j; ++k)
      diagonal -= std::norm(l[j * n + k]);
    if (!(diagonal > 0.0))
      throw covariance_error(path, "The matrix is not positive definite.");
    l[j * n + j] = std::sqrt(diagonal);
    for (std::size_t i = j + 1; i < n; ++i) {
      Complex sum = c[i * n + j];
      for (std::size_t k = 0; k < j; ++k)
        sum -= l[i * n + k] * std::conj(l[j * n + k]);
      l[i * n + j] = sum / l[j * n + j].real();
    }
  }
  return l;
}

// Standard complex normal draws: Box-Muller on two uniform (0, 1] numbers of 53 bits.
class ComplexNormal {
public:
  explicit ComplexNormal(std::uint64_t seed) : engine_(seed) {}
  Complex operator()() {
    const double u1 = uniform(), u2 = uniform();
    return std::polar(std::sqrt(-std::log(u1)), 2.0 * pi * u2); // E|z|^2 = 1
  }

private:
  double uniform() { return (static_cast<double>(engine_() >> 11) + 1.0) * 0x1.0p-53; }
  std::mt19937_64 engine_;
};

} // namespace

std::vector<Signal> with_noise(const std::vector<Signal> &signals, const NoiseOptions &options) {
  if (!(options.sigma >= 0.0) || !std::isfinite(options.sigma))
    throw std::runtime_error("Invalid noise=" + std::to_string(options.sigma) +
                             ": the standard deviation must be 0 or more.");
  const std::size_t n = signals.size();
  Matrix l(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    l[i * n + i] = 1.0;
  if (!options.covariance_path.empty())
    l = cholesky(read_covariance(options.covariance_path, n), n, options.covariance_path);
  ComplexNormal normal(options.seed ? *options.seed : std::random_device{}());
  std::vector<Signal> noisy = signals;
  std::size_t samples = 0;
  for (const Signal &s : signals)
    samples = std::max(samples, s.size());
  std::vector<Complex> z(n);
  for (std::size_t t = 0; t < samples; ++t) {
    for (Complex &v : z)
      v = normal();
    for (std::size_t i = 0; i < n; ++i) {
      Complex sum = 0.0;
      for (std::size_t k = 0; k <= i; ++k)
        sum += l[i * n + k] * z[k];
      if (t < noisy[i].size())
        noisy[i][t] += options.sigma * sum;
    }
  }
  return noisy;
}

} // namespace vortiq
