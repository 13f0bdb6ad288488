#pragma once
// Gradient waveforms of a compiled sequence. One rule turns the set-points into amplitudes: an
// event at time t starts a linear ramp from the amplitude reached at t to the event's value,
// reached after its rise time; a rise time that ends no later than t (0, negative, or too short
// to move the time) is a jump. The solver's walker integrates the rule as it plays; the corners
// of each channel and of the physical axes serve the Pulseq writer, k-space and the Python
// package.

#include "timeline/compiled_sequence.hpp"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace vortiq {

using Moment = std::array<double, 3>; // x, y, z

// One channel under the ramp rule: a ramp from `amplitude` at `last_time` to `target` at
// `ramp_end`, then constant. Integrated branch by branch in double precision, so that the
// moment is the exact trapezoid area wherever the integration points fall.
struct GradientRamp {
  double last_time = 0; // integrated up to here
  double amplitude = 0; // amplitude at last_time
  double target = 0;    // amplitude the current ramp ends at
  double ramp_end = 0;  // time the ramp reaches target
  double moment = 0;    // integral of the amplitude up to last_time since the last reset

  void integrate_to(double x);
  // Integrates to the event's time, then starts its ramp (or jumps).
  void apply(const GradEvent &event);
  bool ramping() const { return target != amplitude; }
};

// Every gradient channel of a sequence as the walker plays them: the ramps, their moments since
// the last reset and the axis factors that turn them into x, y and z.
class GradientChannels {
public:
  explicit GradientChannels(const CompiledSequence &sequence) : sequence_(sequence) {}

  void apply(const GradEvent &event); // integrates that channel alone up to the event's time
  void advance_to(double t);          // integrates every channel
  void reset_moments();
  // The axis-weighted sums, in id order. Throw "Error: No such gradient id: ..." for a channel
  // without axis factors.
  Moment moment() const;
  Moment amplitude() const; // at the last integration time
  bool ramping() const;     // a ramp still running on any channel
  // Until when, up to t, a channel may be on after the last integration time `from` (all
  // channels integrated to it, no event before t): t while any holds or ramps to a value other
  // than 0, the end of the last ramp down to 0 otherwise, `from` when every channel is 0.
  double active_until(double from, double t) const;

private:
  struct Channel {
    GradientRamp ramp;
    mutable const GradAxis *axis = nullptr; // looked up on first use
  };
  const GradAxis &axis_of(const std::string &id, const Channel &channel) const;

  const CompiledSequence &sequence_;
  std::map<std::string, Channel, std::less<>> channels_;
};

struct Corner {
  double time = 0, value = 0;
};

// Which value a waveform has at a jump: the one approaching from earlier or from later times.
enum class Side { left, right };

// A piecewise-linear amplitude through its corners, in time order; two corners at one time are
// a jump. Before the first corner it is 0; after the last it holds the last value.
struct Waveform {
  std::vector<Corner> corners;

  void add(double time, double value); // a repeat of the last corner is dropped
  double at(double t, Side side) const;
};

// Every channel's amplitude under the ramp rule, from its events in timeline order: one entry
// per id of the gradient table or of an event.
std::map<std::string, Waveform, std::less<>> channel_waveforms(const CompiledSequence &sequence);

// The physical gradient at one corner time of any channel: every channel weighted by its axis
// factors, approaching from either side.
struct AxisCorner {
  double time = 0;
  Moment left{0.0, 0.0, 0.0}, right{0.0, 0.0, 0.0};
};

// The corners of the x, y and z gradients, at the union of the corner times of every channel
// in the gradient table, in ascending order.
std::vector<AxisCorner> axis_corners(const CompiledSequence &sequence);

// The x, y and z gradients each as one waveform, repeated corners dropped.
std::array<Waveform, 3> axis_waveforms(const std::vector<AxisCorner> &corners);

} // namespace vortiq
