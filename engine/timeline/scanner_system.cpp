#include "timeline/scanner_system.hpp"

#include <cmath>

namespace vortiq {

bool on_raster(double t, double raster) {
  const double units = t / raster;
  return std::abs(units - std::round(units)) <= raster_tolerance;
}

double raster_ceil(double t, double raster) {
  return std::ceil(t / raster - raster_tolerance) * raster;
}

double raster_floor(double t, double raster) {
  return std::floor(t / raster + raster_tolerance) * raster;
}

} // namespace vortiq
