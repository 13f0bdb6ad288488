#pragma once
// Trapezoid gradients designed within a gradient system's limits on its raster, as sequence
// toolboxes make them: the shortest lobe of an area, a lobe of an area in a given duration, or a
// flat top of a given area or amplitude (a read-out) with the shortest ramps. Every time is a
// whole number of gradient rasters; the amplitude then makes the area exact.

#include "timeline/scanner_system.hpp"

#include <optional>

namespace vortiq {

struct Trapezoid {
  double amplitude = 0;                // mT/m, signed
  double rise = 0, flat = 0, fall = 0; // us

  double duration() const { return rise + flat + fall; }
  double area() const { return amplitude * (flat + (rise + fall) / 2); }
  double flat_area() const { return amplitude * flat; }
};

// One of: `area` (with `duration` or without: the shortest), `flat_area` with `flat_time`, or
// `amplitude` with `flat_time`; `rise_time` (also the fall time) where given, else the shortest
// that the slew limit allows.
struct TrapezoidRequest {
  std::optional<double> area = std::nullopt;      // mT/m x us
  std::optional<double> duration = std::nullopt;  // us
  std::optional<double> flat_area = std::nullopt; // mT/m x us
  std::optional<double> flat_time = std::nullopt; // us
  std::optional<double> amplitude = std::nullopt; // mT/m
  std::optional<double> rise_time = std::nullopt; // us
};

// Throws std::runtime_error saying what cannot be met: a combination of fields that is none of
// the above, a time off the gradient raster, a limit the system does not give but the design
// needs, an amplitude or slew beyond the limits, an area that does not fit the duration (with
// the shortest duration that holds it).
Trapezoid design_trapezoid(const TrapezoidRequest &request, const ScannerSystem &system);

} // namespace vortiq
