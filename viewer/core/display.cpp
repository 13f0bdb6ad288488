#include "display.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace kview {
namespace {

constexpr double phase_offset = 3141.5926535900003;
constexpr double phase_span = 6283.185407;
constexpr double signed_margin = 0.0001;

struct Range {
  double lo;
  double hi;
};

// Extremes of the values together with the starting bounds: hi starts at -bound and lo at
// +bound, so a slice inside (-bound, bound) is scaled from at most that range.
template <class Value>
Range range_with_bounds(std::span<const float> slice, double bound, Value v) {
  Range r{bound, -bound};
  for (float f : slice) {
    const double x = v(f);
    r.hi = std::max(r.hi, x);
    r.lo = std::min(r.lo, x);
  }
  return r;
}

// trunc(value) as an integer, with non-numbers as 0 and the integer range clamped, so that
// no input is undefined behaviour.
long long truncate(double value) {
  if (std::isnan(value))
    return 0;
  constexpr double limit = 9.0e18;
  return static_cast<long long>(std::clamp(value, -limit, limit));
}

std::uint8_t low_byte(double value) {
  return static_cast<std::uint8_t>(static_cast<unsigned long long>(truncate(value)) & 0xFFu);
}

std::uint8_t saturated_byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(truncate(value), 0LL, 255LL));
}

void prepare_magnitude(std::span<const float> mag, double margin, std::uint8_t *out) {
  const Range range = range_with_bounds(mag, 1.0, [](float f) { return static_cast<double>(f); });
  const double r = range.hi - range.lo + margin;
  for (std::size_t i = 0; i < mag.size(); ++i)
    out[i] = saturated_byte(static_cast<double>(mag[i]) / r * 255.0);
}

void prepare_phase(std::span<const float> phase, std::uint8_t *out) {
  for (std::size_t i = 0; i < phase.size(); ++i)
    out[i] = low_byte((static_cast<double>(phase[i]) - phase_offset) / phase_span * 255.0);
}

void prepare_signed(std::span<const float> re, std::span<const float> im, double bound,
                    std::uint8_t *out_re, std::uint8_t *out_im) {
  const auto same = [](float f) { return static_cast<double>(f); };
  const auto negated = [](float f) { return -static_cast<double>(f); };
  const Range rr = range_with_bounds(re, bound, same);
  const Range ri = range_with_bounds(im, bound, negated);
  const double r = std::max(rr.hi - rr.lo + signed_margin, ri.hi - ri.lo + signed_margin);
  for (std::size_t i = 0; i < re.size(); ++i) {
    out_re[i] = low_byte((same(re[i]) - rr.lo) / r * 255.0);
    out_im[i] = low_byte((negated(im[i]) - ri.lo) / r * 255.0);
  }
}

} // namespace

DisplayImages::DisplayImages(int image_size)
    : size(image_size),
      magnitude(static_cast<std::size_t>(image_size) * static_cast<std::size_t>(image_size)),
      phase(magnitude.size()), real(magnitude.size()), imaginary(magnitude.size()) {}

void prepare_display(const ImageVolume &volume, const ViewerConfig &config, DisplayImages &images) {
  const int z = config.display_index;
  prepare_magnitude(volume.slice(volume.magnitude, z), config.magnitude_margin,
                    images.magnitude.data());
  prepare_phase(volume.slice(volume.phase, z), images.phase.data());
  prepare_signed(volume.slice(volume.real, z), volume.slice(volume.imag, z), config.signed_bound,
                 images.real.data(), images.imaginary.data());
}

} // namespace kview
