#include "recon/mrd/centred_fft.hpp"

#include "common/thread_count.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace recon {
namespace {

// FFTW's planner is not thread-safe; execution of a plan is.
std::mutex &planner_lock() {
  static std::mutex lock;
  return lock;
}

// (-1)^n on an even axis: the shift by half its length, as a sign, for index n.
float sign_of(std::ptrdiff_t n) { return n % 2 == 0 ? 1.0f : -1.0f; }

// Moves every line along `axis` by `amount` (element i goes to (i + amount) mod n): the
// fftshift of an odd-length axis, where a sign cannot do it.
void rotate_axis(std::complex<float> *values, std::size_t volumes, const std::array<int, 3> &size,
                 int axis, int amount, int threads) {
  const std::ptrdiff_t n = size[axis];
  std::ptrdiff_t stride = 1;
  for (int a = 0; a < axis; ++a)
    stride *= size[a];
  const std::ptrdiff_t outer =
      static_cast<std::ptrdiff_t>(volumes) * size[0] * size[1] * size[2] / (n * stride);
#pragma omp parallel num_threads(threads)
  {
    std::vector<std::complex<float>> line(static_cast<std::size_t>(n));
#pragma omp for
    for (std::ptrdiff_t o = 0; o < outer * stride; ++o) {
      std::complex<float> *first = values + (o / stride) * n * stride + o % stride;
      for (std::ptrdiff_t i = 0; i < n; ++i)
        line[static_cast<std::size_t>(((i + amount) % n + n) % n)] = first[i * stride];
      for (std::ptrdiff_t i = 0; i < n; ++i)
        first[i * stride] = line[static_cast<std::size_t>(i)];
    }
  }
}

// Multiplies element (x, y, z) of every volume by the product of (-1)^index over the even axes,
// and by `scale`.
void modulate(std::complex<float> *values, std::size_t volumes, const std::array<int, 3> &size,
              float scale, int threads) {
  const std::ptrdiff_t nx = size[0], ny = size[1], nz = size[2];
  const bool even[3] = {nx % 2 == 0 && nx > 1, ny % 2 == 0 && ny > 1, nz % 2 == 0 && nz > 1};
  const std::ptrdiff_t rows = static_cast<std::ptrdiff_t>(volumes) * nz * ny;
#pragma omp parallel for num_threads(threads)
  for (std::ptrdiff_t r = 0; r < rows; ++r) {
    const std::ptrdiff_t y = r % ny, z = (r / ny) % nz;
    const float row_sign = (even[1] ? sign_of(y) : 1.0f) * (even[2] ? sign_of(z) : 1.0f) * scale;
    std::complex<float> *row = values + r * nx;
    for (std::ptrdiff_t x = 0; x < nx; ++x)
      row[x] *= even[0] ? row_sign * sign_of(x) : row_sign;
  }
}

} // namespace

void centred_inverse_fft(std::span<std::complex<float>> values, std::size_t volumes,
                         const std::array<int, 3> &size, int threads) {
  const std::size_t voxels = static_cast<std::size_t>(size[0]) * size[1] * size[2];
  if (voxels == 0 || volumes == 0)
    return;
  if (values.size() < voxels * volumes)
    throw std::invalid_argument("centred_inverse_fft: fewer values than volumes x size");
  threads = vortiq::thread_count(threads);
  auto *data = values.data();
  // ifftshift: an even axis by the sign (-1)^k of the input, an odd one by rotation.
  for (int a = 0; a < 3; ++a)
    if (size[a] > 1 && size[a] % 2 == 1)
      rotate_axis(data, volumes, size, a, -(size[a] / 2), threads);
  modulate(data, volumes, size, 1.0f, threads);

  // Axes longer than 1, slowest first, as FFTW wants them.
  std::vector<int> dims;
  for (int a = 2; a >= 0; --a)
    if (size[a] > 1)
      dims.push_back(size[a]);
  if (!dims.empty()) {
    auto *cells = reinterpret_cast<fftwf_complex *>(data);
    fftwf_plan plan;
    {
      const std::lock_guard<std::mutex> planning(planner_lock());
      static const bool threads_ready = fftwf_init_threads() != 0;
      if (threads_ready)
        fftwf_plan_with_nthreads(threads);
      plan =
          fftwf_plan_many_dft(static_cast<int>(dims.size()), dims.data(), static_cast<int>(volumes),
                              cells, nullptr, 1, static_cast<int>(voxels), cells, nullptr, 1,
                              static_cast<int>(voxels), FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    if (plan == nullptr)
      throw std::runtime_error("FFTW could not plan a transform of this size.");
    fftwf_execute(plan);
    const std::lock_guard<std::mutex> planning(planner_lock());
    fftwf_destroy_plan(plan);
  }

  // fftshift and the unitary scale: the output's sign (-1)^j times (-1)^(n/2) per even axis.
  float scale = 1.0f / std::sqrt(static_cast<float>(voxels));
  for (int a = 0; a < 3; ++a)
    if (size[a] > 1 && size[a] % 2 == 0 && (size[a] / 2) % 2 == 1)
      scale = -scale;
  modulate(data, volumes, size, scale, threads);
  for (int a = 0; a < 3; ++a)
    if (size[a] > 1 && size[a] % 2 == 1)
      rotate_axis(data, volumes, size, a, size[a] / 2, threads);
}

} // namespace recon
