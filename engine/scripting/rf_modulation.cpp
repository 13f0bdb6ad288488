#include "scripting/rf_modulation.hpp"

#include <cmath>

namespace vortiq {

void RfModulator::prepare_rotation(double step, std::size_t length) {
  const bool same_step = step == rotation_step_ && !rotation_re_.empty();
  std::size_t first = same_step ? rotation_re_.size() : 0;
  if (same_step && first >= length)
    return;
  rotation_re_.resize(length);
  rotation_im_.resize(length);
  for (std::size_t i = first; i < length; ++i) {
    const double angle = static_cast<double>(i) * step;
    rotation_re_[i] = std::cos(angle);
    rotation_im_[i] = std::sin(angle);
  }
  rotation_step_ = step;
}

AlignedVector<std::complex<double>>
RfModulator::modulate(std::span<const std::complex<double>> waveform, double factor, double phase,
                      double frequency, double pitch) {
  const std::size_t n = waveform.size();
  AlignedVector<std::complex<double>> samples;
  samples.reserve(n);
  // Products are written out in real arithmetic: std::complex's operator* takes a slow path
  // for infinities that a pulse never needs.
  const double scale_re = factor * std::cos(phase);
  const double scale_im = factor * std::sin(phase);
  const double step = frequency * radians_per_khz_us * pitch;
  if (step == 0.0) {
    for (const std::complex<double> &w : waveform)
      samples.emplace_back(w.real() * scale_re - w.imag() * scale_im,
                           w.real() * scale_im + w.imag() * scale_re);
    return samples;
  }
  prepare_rotation(step, n);
  for (std::size_t i = 0; i < n; ++i) {
    const double c_re = scale_re * rotation_re_[i] - scale_im * rotation_im_[i];
    const double c_im = scale_re * rotation_im_[i] + scale_im * rotation_re_[i];
    const std::complex<double> &w = waveform[i];
    samples.emplace_back(w.real() * c_re - w.imag() * c_im, w.real() * c_im + w.imag() * c_re);
  }
  return samples;
}

} // namespace vortiq
