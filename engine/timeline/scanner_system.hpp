#pragma once
// The scanner a sequence is meant for: the rasters its events sit on and the limits its
// gradients keep. A script declares it (tamsel.System), a Pulseq file gives its rasters, the
// command loop may give limits (`set system`); the Pulseq writer, the preflight check and the
// script compiler all measure times against the rasters by the one rule here.

#include <optional>

namespace vortiq {

// Microseconds.
struct Rasters {
  double gradient = 10.0; // gradient corners, shaped-gradient samples, ramp times
  double rf = 1.0;        // RF pulse starts and sample spacings
  double adc = 0.1;       // ADC dwell times
  double block = 10.0;    // block durations
};

struct SystemLimits {
  std::optional<double> max_gradient; // mT/m, per physical axis
  std::optional<double> max_slew;     // T/m/s, per physical axis

  bool any() const { return max_gradient || max_slew; }
};

struct ScannerSystem {
  Rasters rasters;
  SystemLimits limits;
  bool declared = false; // by the script, or by the rasters of the Pulseq file read
};

// How far a time may lie from a raster point and still be on it, in rasters: the rounding of
// times that are sums of decimal steps.
inline constexpr double raster_tolerance = 1e-6;

// Whether `t` is a whole number of rasters.
bool on_raster(double t, double raster);
// The raster point at or after `t`, and at or before it (a point within the tolerance counts).
double raster_ceil(double t, double raster);
double raster_floor(double t, double raster);

} // namespace vortiq
