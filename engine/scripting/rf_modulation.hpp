#pragma once
// Turns a recorded RF waveform into the samples of its timeline event, applying the pulse's
// factor, phase and frequency offset once, at compile time.

#include "common/aligned_allocator.hpp"
#include "common/physical_constants.hpp"

#include <complex>
#include <span>
#include <vector>

namespace vortiq {

class RfModulator {
public:
  // Sample i = factor · w_i · e^{j(phase + i·step)} with step = frequency · 2π/1000 · pitch.
  // This is the polar form (magnitude factor·|w_i|, angle arg(w_i) + phase + i·step) evaluated as
  // a complex product; the two agree to a few units in the last place. The rotation e^{j·i·step}
  // is computed directly per sample (no recurrence, so no drift) and kept for the next pulse
  // with the same step.
  AlignedVector<std::complex<double>> modulate(std::span<const std::complex<double>> waveform,
                                               double factor, double phase, double frequency,
                                               double pitch);

private:
  void prepare_rotation(double step, std::size_t length);

  std::vector<double> rotation_re_, rotation_im_;
  double rotation_step_ = 0.0; // the table holds e^{j·i·step} for this step
};

} // namespace vortiq
