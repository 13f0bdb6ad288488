#pragma once
// The acquisition windows of a compiled sequence with the gradient moment of every sample, in
// the order the solver appends their samples to the signals. For exports that describe where
// each sample lies in k-space.

#include "solver/timeline_walker.hpp"
#include "timeline/compiled_sequence.hpp"

#include <cstdint>
#include <vector>

namespace vortiq {

struct AcquisitionWindow {
  double time = 0;  // first sample, microseconds
  double pitch = 0; // sample spacing, microseconds
  std::int32_t points = 0;
  // Counted from the end of the last RF pulse before the window, as the solver counts them.
  WindowMoments moments;
};

// Walks the timeline as a run does (RF pulses reset the moments, gradient events change the
// amplitudes) without simulating anything. Throws the run's own errors for windows it rejects.
std::vector<AcquisitionWindow> acquisition_windows(const CompiledSequence &sequence);

} // namespace vortiq
