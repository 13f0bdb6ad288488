#pragma once
// Where a sequence's physical gradients leave what a scanner's gradient system can play: each
// stretch above the amplitude limit, each jump and each ramp steeper than the slew limit, per
// axis. The preflight check lists them; a script that declares its system is refused at the
// first.

#include "timeline/gradient_waveform.hpp"

#include <functional>
#include <string>

namespace vortiq {

struct Excursion {
  enum class Kind { amplitude, jump, slew };
  Kind kind = Kind::amplitude;
  int axis = 0;     // 0 x, 1 y, 2 z
  double begin = 0; // us: where the amplitude passes the limit, the jump, the ramp's start
  double end = 0;   // us: the ramp's end (slew); as begin otherwise
  double from = 0;  // mT/m: the amplitude at begin (jump, slew)
  double to = 0;    // mT/m: after the jump, at the ramp's end, or the stretch's peak magnitude
  double slew = 0;  // T/m/s, of a steep ramp
};

// Calls `found` for every stretch of the axis's waveform (its corners, mT/m over us) whose
// magnitude exceeds `max_gradient` (mT/m), in time order.
void amplitude_excursions(const std::vector<Corner> &corners, int axis, double max_gradient,
                          const std::function<void(const Excursion &)> &found);

// Calls `found` for every jump and every ramp steeper than `max_slew` (T/m/s), in time order. A
// ramp through corners that other axes put on it, at one slope, counts once.
void slew_excursions(const std::vector<Corner> &corners, int axis, double max_slew,
                     const std::function<void(const Excursion &)> &found);

// "the x gradient exceeds it from 12 us, up to 45 mT/m", "the y gradient ramps at 210 T/m/s
// from 100 us to 200 us (0 to 21 mT/m)", "the z gradient jumps from 0 to 5 mT/m at 10 us".
std::string excursion_text(const Excursion &excursion);

} // namespace vortiq
