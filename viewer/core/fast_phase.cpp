#include "fast_phase.hpp"

#include "cpu_dispatch.hpp"

#include <cmath>
#include <cstdint>

namespace kview {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double margin = 1e-12;
constexpr std::size_t batch = 256;
constexpr double max_finite = 3.4028234663852886e38; // largest float

// atan(u) for |u| <= 0.66 as u + u z P(z) / Q(z), z = u^2: the classic double-precision
// rational approximation (relative error about 1e-16 on that interval).
inline double atan_reduced(double u) {
  const double z = u * u;
  const double p = (((-8.750608600031904122785e-1 * z - 1.615753718733365076637e1) * z -
                     7.500855792314704667340e1) *
                        z -
                    1.228866684490136173410e2) *
                       z -
                   6.485021904942025371773e1;
  const double q = ((((z + 2.485846490142306297962e1) * z + 1.650270098316988542046e2) * z +
                     4.328810604912902668951e2) *
                        z +
                    4.853903996359136964868e2) *
                       z +
                   1.945506571482613964425e2;
  return u + u * (z * p / q);
}

// Branch-free atan2 for finite (y, x) not both zero: octant reduction to t = min/max in
// [0, 1], a further shift by pi/4 above 0.66, then the quadrant.
inline double atan2_approx(double y, double x) {
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  const bool swap = ay > ax;
  const double t = (swap ? ax : ay) / (swap ? ay : ax);
  const double towards_one = (t - 1.0) / (t + 1.0);
  const bool shifted = t > 0.66;
  const double u = shifted ? towards_one : t;
  const double a = atan_reduced(u) + (shifted ? pi / 4 : 0.0);
  const double r1 = swap ? pi / 2 - a : a;
  const double r2 = x < 0 ? pi - r1 : r1;
  return std::copysign(r2, y);
}

// Candidate results for a batch, with a flag where the library must decide.
inline void approximate_batch(const float *re, const float *im, float *out, std::int32_t *undecided,
                              std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = re[i];
    const double y = im[i];
    const bool usable =
        (std::fabs(x) <= max_finite) & (std::fabs(y) <= max_finite) & ((x != 0.0) | (y != 0.0));
    const double w = atan2_approx(y, usable ? x : 1.0) * 1000.0;
    const double spread = std::fabs(w) * margin;
    const float lo = static_cast<float>(w - spread);
    const float hi = static_cast<float>(w + spread);
    out[i] = static_cast<float>(w);
    undecided[i] = !usable || lo != hi;
  }
}

using BatchFunction = void (*)(const float *, const float *, float *, std::int32_t *, std::size_t);

KVIEW_AVX2_PATH void approximate_batch_avx2(const float *re, const float *im, float *out,
                                            std::int32_t *undecided, std::size_t n) {
  approximate_batch(re, im, out, undecided, n);
}

KVIEW_BASELINE_PATH void approximate_batch_baseline(const float *re, const float *im, float *out,
                                                    std::int32_t *undecided, std::size_t n) {
  approximate_batch(re, im, out, undecided, n);
}

const BatchFunction batch_function =
    pick_cpu_path<BatchFunction>(approximate_batch_avx2, approximate_batch_baseline);

} // namespace

double approximate_atan2(double y, double x) { return atan2_approx(y, x); }

void phase_milliradians(const float *re, const float *im, float *out, std::size_t n) {
  std::int32_t undecided[batch];
  for (std::size_t begin = 0; begin < n; begin += batch) {
    const std::size_t count = n - begin < batch ? n - begin : batch;
    batch_function(re + begin, im + begin, out + begin, undecided, count);
    for (std::size_t i = 0; i < count; ++i)
      if (undecided[i])
        out[begin + i] = static_cast<float>(
            std::atan2(static_cast<double>(im[begin + i]), static_cast<double>(re[begin + i])) *
            1000.0);
  }
}

} // namespace kview
