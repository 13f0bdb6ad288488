#pragma once
// Gradient moments and k-space positions of a compiled sequence, from its axis corners: the
// moment is the exact integral of the piecewise-linear gradients, and k-space counts it from
// the reference point of the last excitation pulse, negated at each refocusing pulse. Units
// are the engine's: gradient amplitude times microseconds.

#include "timeline/compiled_sequence.hpp"
#include "timeline/gradient_waveform.hpp"

#include <vector>

namespace vortiq {

// The x, y and z gradient moments from before the first event (where every gradient is 0) to
// any time, exact over the linear pieces.
class AxisMoments {
public:
  explicit AxisMoments(std::vector<AxisCorner> corners);
  Moment at(double t) const;

private:
  std::vector<AxisCorner> corners_;
  std::vector<Moment> area_; // the moment at each corner
};

// What a pulse does to k-space, judged by its nominal flip angle (on resonance at transmit
// gain 1, the phase ramp of a frequency offset removed, so that a slice-offset pulse is judged
// like its centred twin): nothing at 0, an excitation below 135 degrees, a refocusing pulse
// from there on, midway between the 90 degrees of an excitation and the 180 of a refocusing
// pulse.
enum class PulseRole { none, excitation, refocusing };
inline constexpr double refocusing_flip_degrees = 135.0;
double nominal_flip_degrees(const RFEvent &pulse);
PulseRole pulse_role(const RFEvent &pulse);

// A pulse's carrier as its samples say it: the frequency offset of its phase ramp (the mean
// sample-to-sample phase step) and its phase at the middle of its samples with the ramp
// removed. Slice selection shifts the frequency; RF spoiling turns the phase.
struct PulseCarrier {
  double frequency_khz = 0.0;
  double phase = 0.0; // radians
};
PulseCarrier pulse_carrier(const RFEvent &pulse);

// The time at which a pulse sets or negates k: its centre where its source gives one (Pulseq
// 1.5), else its magnitude peak, the middle between the first and the last sample within 1e-9
// of the largest magnitude (the middle of a hard pulse, the centre of a symmetric one), each
// sample held over its pitch. A pulse without samples acts at its start.
double pulse_reference_time(const RFEvent &pulse);

// k at any time: 0 at the reference time of every excitation pulse, negated at that of every
// refocusing pulse, moved by the gradients in between; before the first pulse, the moment from
// the start.
class KSpace {
public:
  explicit KSpace(const CompiledSequence &sequence);
  Moment at(double t) const;

private:
  AxisMoments moments_;
  std::vector<double> pulse_time_;   // ascending
  std::vector<Moment> pulse_moment_; // the moment at each pulse's reference time
  std::vector<Moment> pulse_k_;      // k just after it
};

// Every acquisition sample's k, window after window in timeline order.
std::vector<Moment> kspace_positions(const CompiledSequence &sequence);

} // namespace vortiq
