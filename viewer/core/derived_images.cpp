#include "derived_images.hpp"

#include "fast_phase.hpp"
#include "vector_clones.hpp"

#include <cmath>
#include <cstddef>

namespace kview {
namespace {

constexpr std::size_t chunk = 1 << 14;

KVIEW_VECTOR_CLONES
void magnitude_range(const float *re, const float *im, float *out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double r = re[i];
    const double m = im[i];
    out[i] = static_cast<float>(std::sqrt(r * r + m * m));
  }
}

} // namespace

void compute_derived_images(ImageVolume &v) {
  const std::size_t n = v.voxel_count();
  const auto chunks = static_cast<std::ptrdiff_t>((n + chunk - 1) / chunk);
#pragma omp parallel for schedule(static) if (chunks > 1)
  for (std::ptrdiff_t k = 0; k < chunks; ++k) {
    const std::size_t begin = static_cast<std::size_t>(k) * chunk;
    const std::size_t count = n - begin < chunk ? n - begin : chunk;
    magnitude_range(v.real.data() + begin, v.imag.data() + begin, v.magnitude.data() + begin,
                    count);
    phase_milliradians(v.real.data() + begin, v.imag.data() + begin, v.phase.data() + begin, count);
  }
}

} // namespace kview
