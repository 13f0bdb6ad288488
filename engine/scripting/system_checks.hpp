#pragma once
// What a script's declared system refuses when the sequence compiles: each placed item's times
// on the system's rasters, by the one raster rule, and then the whole timeline's gradients
// against its limits, by the rule the preflight check reports with.

#include "hardware/gradient_limits.hpp"
#include "timeline/compiled_sequence.hpp"

#include <optional>
#include <string>

namespace vortiq {

// What is off the rasters in one placement, if anything, as "the Gx set-point at 4616 us is off
// the 10 us gradient raster". A gradient set-point or waveform (its first time, its sample
// spacing, its rise time), an RF pulse (its start and sample spacing), an acquisition (its dwell
// time, and its first sample: the Pulseq format puts sample n at (n + 0.5) dwell times after a
// delay of whole microseconds).
std::optional<std::string> gradient_raster_fault(const std::string &channel, double time,
                                                 std::optional<double> pitch, double risetime,
                                                 const Rasters &rasters);
std::optional<std::string> rf_raster_fault(double time, double pitch, const Rasters &rasters);
std::optional<std::string> adc_raster_fault(double time, double pitch, const Rasters &rasters);

// The earliest place where the timeline's physical gradients leave the limits, if any, with the
// limit it passes ("max_slew of 150 T/m/s").
struct LimitFault {
  Excursion excursion;
  std::string limit;
};
std::optional<LimitFault> first_limit_fault(const CompiledSequence &sequence,
                                            const SystemLimits &limits);

// The gradient event that drives the fault's excursion: the last set-point at or before its start
// on a channel that acts along its axis.
const GradEvent *driving_event(const CompiledSequence &sequence, const Excursion &excursion);

} // namespace vortiq
