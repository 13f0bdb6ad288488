#include "scripting/system_checks.hpp"

#include "common/number_text.hpp"

#include <array>
#include <sstream>

namespace vortiq {
namespace {

std::string us(double t) { return number_text(t, 12) + " us"; }

} // namespace

std::optional<std::string> gradient_raster_fault(const std::string &channel, double time,
                                                 std::optional<double> pitch, double risetime,
                                                 const Rasters &rasters) {
  const double raster = rasters.gradient;
  const std::string what =
      "the " + channel + (pitch ? " waveform at " : " set-point at ") + us(time);
  if (!on_raster(time, raster))
    return what + " is off the " + us(raster) + " gradient raster";
  if (pitch && !on_raster(*pitch, raster))
    return what + " has a sample spacing of " + us(*pitch) + ", not a whole number of " +
           us(raster) + " gradient rasters";
  if (risetime > 0 && !on_raster(risetime, raster))
    return what + " ramps over " + us(risetime) + ", not a whole number of " + us(raster) +
           " gradient rasters";
  return std::nullopt;
}

std::optional<std::string> rf_raster_fault(double time, double pitch, const Rasters &rasters) {
  const double raster = rasters.rf;
  if (!on_raster(time, raster))
    return "the RF pulse at " + us(time) + " starts off the " + us(raster) + " RF raster";
  if (!on_raster(pitch, raster) || !(pitch > 0))
    return "the RF pulse at " + us(time) + " has a sample spacing of " + us(pitch) +
           ", not a whole number of " + us(raster) + " RF rasters";
  return std::nullopt;
}

std::optional<std::string> adc_raster_fault(double time, double pitch, const Rasters &rasters) {
  if (!on_raster(pitch, rasters.adc) || !(pitch > 0))
    return "the acquisition at " + us(time) + " has a dwell time of " + us(pitch) +
           ", not a whole number of " + us(rasters.adc) + " ADC rasters";
  if (!on_raster(time - pitch / 2, 1.0))
    return "the acquisition at " + us(time) + " would start its first dwell time at " +
           us(time - pitch / 2) +
           ": the Pulseq format puts sample n at (n + 0.5) dwell times after a delay of whole "
           "microseconds";
  return std::nullopt;
}

std::optional<LimitFault> first_limit_fault(const CompiledSequence &sequence,
                                            const SystemLimits &limits) {
  if (!limits.any())
    return std::nullopt;
  const std::array<Waveform, 3> axes = axis_waveforms(axis_corners(sequence));
  std::optional<LimitFault> first;
  const auto keep = [&first](const Excursion &e, const std::string &limit) {
    if (!first || e.begin < first->excursion.begin)
      first = LimitFault{e, limit};
  };
  for (int axis = 0; axis < 3; ++axis) {
    const auto &corners = axes[static_cast<std::size_t>(axis)].corners;
    if (limits.max_gradient) {
      std::ostringstream limit;
      limit << "max_gradient of " << *limits.max_gradient << " mT/m";
      amplitude_excursions(corners, axis, *limits.max_gradient,
                           [&](const Excursion &e) { keep(e, limit.str()); });
    }
    if (limits.max_slew) {
      std::ostringstream limit;
      limit << "max_slew of " << *limits.max_slew << " T/m/s";
      slew_excursions(corners, axis, *limits.max_slew,
                      [&](const Excursion &e) { keep(e, limit.str()); });
    }
  }
  return first;
}

const GradEvent *driving_event(const CompiledSequence &sequence, const Excursion &excursion) {
  const GradEvent *driver = nullptr;
  for (const Event &event : sequence.events) {
    const auto *g = std::get_if<GradEvent>(&event);
    if (g == nullptr)
      continue;
    if (g->time > excursion.begin + raster_tolerance)
      break;
    const GradAxis &axis = sequence.gradient_axis(g->grad_id);
    const double factors[3] = {axis.gx_factor, axis.gy_factor, axis.gz_factor};
    if (factors[excursion.axis] != 0)
      driver = g;
  }
  return driver;
}

} // namespace vortiq
