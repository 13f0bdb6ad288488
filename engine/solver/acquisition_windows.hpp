#pragma once
// The acquisition windows of a compiled sequence with the k-space position of every sample, in
// the order the solver appends their samples to the signals. For exports that describe where
// each sample lies in k-space.

#include "solver/timeline_walker.hpp"
#include "timeline/compiled_sequence.hpp"
#include "timeline/kspace.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace vortiq {

struct AcquisitionWindow {
  double time = 0;  // first sample, microseconds
  double pitch = 0; // sample spacing, microseconds
  std::int32_t points = 0;
  // What the run's acquisition kernel sees: the gradient at the first sample, and whether it
  // stays so over the window (no ramp running, no event inside).
  Moment gradient{0.0, 0.0, 0.0};
  bool steady = true;
  // Every sample's k-space position (timeline/kspace.hpp), in gradient moment units.
  std::vector<Moment> k;
  // The receiver's demodulation: frequency (kHz, from the first sample on) and phase (radians).
  double frequency = 0.0;
  double phase = 0.0;
  // The last excitation pulse before the window (timeline/kspace.hpp's roles): its number among
  // the excitations (-1 before the first), its carrier, and the gradient at its reference time,
  // which with the carrier's frequency says where the excited slice lies.
  std::int64_t excitation = -1;
  PulseCarrier excitation_carrier;
  Moment excitation_gradient{0.0, 0.0, 0.0};
  // The sequence's labels at the window; none named in a sequence without labels.
  AcquisitionLabels labels;
};

// Walks the timeline as a run does (RF pulses, gradient events and windows consumed in its
// order) without simulating anything, up to the windows that hold the first `samples`
// samples of a signal: a run that ended early held fewer, and the window that failed it lies
// beyond them. Throws the run's own errors for a window it rejects within that reach. A window
// that carries on the one before it without a pause (its first sample one spacing after the
// other's last, the same spacing, receiver frequency, excitation and labels) joins it: a Pulseq
// read-out with a per-sample receiver phase plays as one window per sample, and is one read-out
// all the same.
std::vector<AcquisitionWindow>
acquisition_windows(const CompiledSequence &sequence,
                    std::uint64_t samples = std::numeric_limits<std::uint64_t>::max());

} // namespace vortiq
