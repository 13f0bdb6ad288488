#include "hardware/trapezoid_design.hpp"

#include "common/number_text.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vortiq {
namespace {

std::string text(double value) { return number_text(value, 10); }

[[noreturn]] void refuse(const std::string &what) { throw std::runtime_error(what); }

class Designer {
public:
  Designer(const TrapezoidRequest &r, const ScannerSystem &system)
      : request_(r), raster_(system.rasters.gradient),
        max_gradient_(system.limits.max_gradient.value_or(std::numeric_limits<double>::infinity())),
        max_slew_(system.limits.max_slew ? std::optional(*system.limits.max_slew / 1e3)
                                         : std::nullopt) {
    check_time(r.duration, "duration");
    check_time(r.flat_time, "flat_time");
    check_time(r.rise_time, "rise_time");
    if (r.rise_time && !(*r.rise_time > 0))
      refuse("rise_time must be positive, not " + text(*r.rise_time) + " us");
  }

  Trapezoid run() const {
    const TrapezoidRequest &r = request_;
    if (r.area && !r.flat_area && !r.flat_time && !r.amplitude)
      return r.duration ? in_duration(*r.area, *r.duration) : shortest(*r.area);
    if (r.flat_time && !r.area && !r.duration &&
        (r.flat_area.has_value() != r.amplitude.has_value()))
      return flat_top(r.amplitude ? *r.amplitude : *r.flat_area / *r.flat_time, *r.flat_time);
    refuse("give area (and a duration, or none for the shortest), flat_area and flat_time, or "
           "amplitude and flat_time");
  }

private:
  void check_time(const std::optional<double> &t, const char *name) const {
    if (t && !(std::isfinite(*t) && *t >= 0 && on_raster(*t, raster_)))
      refuse(std::string(name) + " " + text(*t) + " us is not a whole number of " + text(raster_) +
             " us gradient rasters");
  }

  double ceil_raster(double t) const { return std::max(raster_ceil(t, raster_), 0.0); }

  double slew_limit(const char *why) const {
    if (!max_slew_)
      refuse(std::string("the system gives no max_slew: give rise_time ") + why);
    return *max_slew_;
  }

  // The shortest ramp for an amplitude, or the given one.
  double ramp_for(double magnitude) const {
    if (request_.rise_time)
      return *request_.rise_time;
    return std::max(ceil_raster(magnitude / slew_limit("for the ramps")), raster_);
  }

  Trapezoid checked(Trapezoid t) const {
    const double magnitude = std::abs(t.amplitude);
    if (magnitude > max_gradient_ * (1 + 1e-9))
      refuse("its amplitude of " + text(magnitude) + " mT/m exceeds max_gradient " +
             text(max_gradient_) + " mT/m");
    if (max_slew_ && t.rise > 0 && magnitude / t.rise > *max_slew_ * (1 + 1e-9))
      refuse("its ramps of " + text(t.rise) + " us slew at " + text(magnitude / t.rise * 1e3) +
             " T/m/s, beyond max_slew " + text(*max_slew_ * 1e3) + " T/m/s");
    return t;
  }

  Trapezoid flat_top(double amplitude, double flat) const {
    const double rise = ramp_for(std::abs(amplitude));
    return checked({amplitude, rise, flat, rise});
  }

  // The lobe of ramps `rise` with the shortest flat top that holds the area `a` (> 0) within
  // the limits.
  Trapezoid lobe(double a, double sign, double rise) const {
    const double peak = max_slew_ ? std::min(max_gradient_, *max_slew_ * rise) : max_gradient_;
    const double flat = std::max(0.0, ceil_raster(a / peak - rise));
    return {sign * a / (rise + flat), rise, flat, rise};
  }

  // The shortest lobe: every ramp up to the one that reaches max_gradient (or, without one,
  // past the triangle's), each with its shortest flat top.
  Trapezoid shortest(double area) const {
    const double a = std::abs(area), sign = area < 0 ? -1.0 : 1.0;
    if (a == 0)
      return {0.0, request_.rise_time.value_or(raster_), 0.0, request_.rise_time.value_or(raster_)};
    if (request_.rise_time)
      return checked(lobe(a, sign, *request_.rise_time));
    const double slew = slew_limit("for the shortest lobe");
    const double reach =
        std::max(std::sqrt(a / slew), std::isfinite(max_gradient_) ? max_gradient_ / slew : 0.0);
    Trapezoid best = lobe(a, sign, raster_);
    for (double rise = 2 * raster_; rise <= ceil_raster(reach) + raster_ * (1 + raster_tolerance);
         rise += raster_) {
      const Trapezoid t = lobe(a, sign, rise);
      if (t.duration() < best.duration() - raster_ * raster_tolerance)
        best = t;
    }
    return checked(best);
  }

  Trapezoid in_duration(double area, double duration) const {
    const double a = std::abs(area), sign = area < 0 ? -1.0 : 1.0;
    const double first = request_.rise_time.value_or(raster_);
    const double last = request_.rise_time.value_or(std::floor(duration / 2 / raster_) * raster_);
    for (double rise = first; rise <= last + raster_ * raster_tolerance; rise += raster_) {
      const double amplitude = a / (duration - rise);
      if (2 * rise > duration + raster_ * raster_tolerance || amplitude > max_gradient_)
        break; // longer ramps only raise the amplitude
      if (!max_slew_ || amplitude / rise <= *max_slew_ * (1 + 1e-9))
        return checked({sign * amplitude, rise, duration - 2 * rise, rise});
    }
    refuse("no trapezoid of " + text(duration) + " us holds the area " + text(area) +
           " mT/m x us within the limits; the shortest lasts " + text(shortest(area).duration()) +
           " us");
  }

  const TrapezoidRequest &request_;
  const double raster_;
  const double max_gradient_;
  const std::optional<double> max_slew_; // mT/m per us
};

} // namespace

Trapezoid design_trapezoid(const TrapezoidRequest &request, const ScannerSystem &system) {
  return Designer(request, system).run();
}

} // namespace vortiq
