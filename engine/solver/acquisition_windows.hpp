#pragma once
// The acquisition windows of a compiled sequence with the gradient moment of every sample, in
// the order the solver appends their samples to the signals. For exports that describe where
// each sample lies in k-space.

#include "solver/timeline_walker.hpp"
#include "timeline/compiled_sequence.hpp"

#include <cstdint>
#include <limits>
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
// amplitudes) without simulating anything, up to the windows that hold the first `samples`
// samples of a signal: a run that ended early held fewer, and the window that failed it lies
// beyond them. Throws the run's own errors for a window it rejects within that reach.
std::vector<AcquisitionWindow>
acquisition_windows(const CompiledSequence &sequence,
                    std::uint64_t samples = std::numeric_limits<std::uint64_t>::max());

} // namespace vortiq
