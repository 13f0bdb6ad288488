#include "derived_images.hpp"

#include "cpu_dispatch.hpp"
#include "fast_phase.hpp"
#include "parallel_for.hpp"

#include <cmath>
#include <cstddef>

namespace kview {
namespace {

constexpr std::size_t chunk = 1 << 14;

inline void magnitude_loop(const float *re, const float *im, float *out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double r = re[i];
    const double m = im[i];
    out[i] = static_cast<float>(std::sqrt(r * r + m * m));
  }
}

using RangeFunction = void (*)(const float *, const float *, float *, std::size_t);

KVIEW_AVX2_PATH void magnitude_avx2(const float *re, const float *im, float *out, std::size_t n) {
  magnitude_loop(re, im, out, n);
}

KVIEW_BASELINE_PATH void magnitude_baseline(const float *re, const float *im, float *out,
                                            std::size_t n) {
  magnitude_loop(re, im, out, n);
}

const RangeFunction magnitude_range =
    pick_cpu_path<RangeFunction>(magnitude_avx2, magnitude_baseline);

} // namespace

void compute_derived_images(std::span<const float> real, std::span<const float> imag,
                            std::span<float> magnitude, std::span<float> phase, int threads) {
  const std::size_t n = real.size();
  const auto chunks = static_cast<std::ptrdiff_t>((n + chunk - 1) / chunk);
  parallel_for(chunks, resolve_threads(threads), [&](std::ptrdiff_t k) {
    const std::size_t begin = static_cast<std::size_t>(k) * chunk;
    const std::size_t count = n - begin < chunk ? n - begin : chunk;
    magnitude_range(real.data() + begin, imag.data() + begin, magnitude.data() + begin, count);
    phase_milliradians(real.data() + begin, imag.data() + begin, phase.data() + begin, count);
  });
}

void compute_derived_images(ImageVolume &v, int threads) {
  compute_derived_images(v.real.span(), v.imag.span(), v.magnitude.span(), v.phase.span(), threads);
}

} // namespace kview
