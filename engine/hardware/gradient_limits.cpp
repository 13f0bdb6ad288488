#include "hardware/gradient_limits.hpp"

#include "common/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace vortiq {
namespace {

// Above a limit by more than the rounding of decimal inputs.
bool above(double value, double limit) { return value > limit * (1.0 + 1e-9); }

// A change of amplitude beyond the rounding of channels summed onto an axis.
bool changes(double from, double to) {
  return std::abs(to - from) > 1e-9 * std::max({std::abs(from), std::abs(to), 1.0});
}

const char *const axis_names[3] = {"x", "y", "z"};

// A time to 0.01 us, the finest any raster of the kit uses.
std::string us(double t) { return number_text(std::round(t * 100) / 100, 15) + " us"; }

// An amplitude, with the rounding residue of summed channels shown as 0.
std::string mt(double value) { return number_text(std::abs(value) < 1e-9 ? 0.0 : value); }

} // namespace

void amplitude_excursions(const std::vector<Corner> &corners, int axis, double limit,
                          const std::function<void(const Excursion &)> &found) {
  std::optional<Excursion> over;
  Corner previous{};
  for (const Corner &c : corners) {
    const double magnitude = std::abs(c.value);
    if (above(magnitude, limit)) {
      if (!over) {
        // The crossing on the way up, where the segment from the previous corner is a ramp.
        const double from = std::abs(previous.value);
        const double begin =
            c.time > previous.time && from < limit
                ? previous.time + (c.time - previous.time) * (limit - from) / (magnitude - from)
                : c.time;
        over = Excursion{Excursion::Kind::amplitude, axis, begin, begin, previous.value, 0, 0};
      }
      over->to = std::max(over->to, magnitude);
    } else if (over) {
      found(*over);
      over.reset();
    }
    previous = c;
  }
  if (over)
    found(*over);
}

void slew_excursions(const std::vector<Corner> &corners, int axis, double limit,
                     const std::function<void(const Excursion &)> &found) {
  std::optional<Excursion> ramp; // the steep ramp being followed
  const auto end_ramp = [&] {
    if (ramp)
      found(*ramp);
    ramp.reset();
  };
  Corner previous{};
  for (const Corner &c : corners) {
    const double signed_slew =
        c.time > previous.time ? (c.value - previous.value) / (c.time - previous.time) * 1e3 : 0.0;
    const bool continues = ramp && ramp->end == previous.time &&
                           !changes(ramp->slew, std::abs(signed_slew)) &&
                           (c.value - previous.value) * (ramp->to - ramp->from) > 0;
    if (continues) {
      ramp->end = c.time;
      ramp->to = c.value;
    } else {
      end_ramp();
      if (!changes(previous.value, c.value)) {
      } else if (c.time == previous.time) {
        found(Excursion{Excursion::Kind::jump, axis, c.time, c.time, previous.value, c.value, 0});
      } else if (above(std::abs(signed_slew), limit)) {
        ramp = Excursion{Excursion::Kind::slew, axis,    previous.time,        c.time,
                         previous.value,        c.value, std::abs(signed_slew)};
      }
    }
    previous = c;
  }
  end_ramp();
}

std::string excursion_text(const Excursion &e) {
  const std::string name = std::string("the ") + axis_names[e.axis] + " gradient ";
  switch (e.kind) {
  case Excursion::Kind::amplitude:
    return name + "exceeds it from " + us(e.begin) + ", up to " + mt(e.to) + " mT/m";
  case Excursion::Kind::jump:
    return name + "jumps from " + mt(e.from) + " to " + mt(e.to) + " mT/m at " + us(e.begin);
  case Excursion::Kind::slew:
    break;
  }
  return name + "ramps at " + number_text(e.slew, 4) + " T/m/s from " + us(e.begin) + " to " +
         us(e.end) + " (" + mt(e.from) + " to " + mt(e.to) + " mT/m)";
}

} // namespace vortiq
