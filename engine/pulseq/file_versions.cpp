#include "pulseq/file_versions.hpp"

#include "pulseq/file_events.hpp"
#include "pulseq/file_text.hpp"
#include "pulseq/shape_codec.hpp"
#include "timeline/kspace.hpp"

#include <cmath>
#include <limits>

namespace vortiq::pulseq {
namespace {

std::string where(const Origin &origin) {
  return origin.line > 0 ? " ([" + origin.section + "] line " + std::to_string(origin.line) + ")"
                         : "";
}

// The pulse's magnitude peak, from the start of its shape (us): where a reader of 1.4 puts its
// centre.
double peak_center(const File &file, const RF &rf, const Rasters &rasters) {
  const EventMaker maker(file, rasters, 0.0);
  double end = 0;
  RFEvent pulse = maker.rf_event(rf, 0.0, std::numeric_limits<double>::infinity(), Block{}, end);
  pulse.center.reset();
  return pulse_reference_time(pulse) - rf.delay;
}

// The edge values a reader of 1.4 gives an arbitrary gradient: its first and last samples.
std::pair<double, double> implied_edges(const File &file, const Gradient &g) {
  const auto shape = file.shapes.find(g.shape);
  if (shape == file.shapes.end() || shape->second.samples.empty())
    return {0.0, 0.0};
  return {g.amplitude * shape->second.samples.front(), g.amplitude * shape->second.samples.back()};
}

bool same(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)); }

} // namespace

void upgrade_to_1_4(File &file, const std::vector<double> &durations, const Rasters &rasters,
                    const Obstacles &obstacles) {
  for (std::size_t i = 0; i < file.blocks.size(); ++i) {
    Block &b = file.blocks[i];
    if (!on_raster(durations[i], rasters.block))
      obstacles.report("block " + std::to_string(b.id) + where(b.origin) + " lasts " +
                       us_text(durations[i]) + ", not a whole number of " + us_text(rasters.block) +
                       " block rasters");
    b.duration_or_delay = std::llround(durations[i] / rasters.block);
  }
  file.delays.clear();
  for (const auto &[key, raster] :
       {std::pair{"AdcRasterTime", rasters.adc}, std::pair{"BlockDurationRaster", rasters.block},
        std::pair{"GradientRasterTime", rasters.gradient},
        std::pair{"RadiofrequencyRasterTime", rasters.rf}})
    if (file.definition(key) == nullptr)
      file.define(key, seconds_text(raster));
  // Before 1.4 every shape is compressed; from 1.4 on one stored with as many values as
  // samples reads as plain.
  for (auto &entry : file.shapes) {
    Shape &shape = entry.second;
    if (shape.stored.size() == shape.samples.size())
      shape.stored = compress(shape.samples);
  }
  file.version = {1, 4, 1};
}

std::optional<std::string> only_in_1_5(const File &file, const Rasters &rasters, bool statements) {
  for (const auto &[id, rf] : file.rf) {
    const std::string name = "the RF event " + std::to_string(id) + where(rf.origin);
    if (statements && rf.use != 'u')
      return name + ", which states its use ('" + std::string(1, rf.use) + "')";
    if (rf.frequency_ppm != 0 || rf.phase_ppm != 0)
      return name + ", which has an offset in ppm";
    if (rf.center) {
      const double peak = peak_center(file, rf, rasters);
      if (!same(*rf.center, peak))
        return name + ", whose centre at " + us_text(*rf.center) +
               " lies away from its magnitude peak at " + us_text(peak);
    }
  }
  for (const auto &[id, a] : file.adc) {
    const std::string name = "the ADC event " + std::to_string(id) + where(a.origin);
    if (a.phase_shape != 0)
      return name + ", which modulates the receiver phase sample by sample";
    if (a.frequency_ppm != 0 || a.phase_ppm != 0)
      return name + ", which has an offset in ppm";
  }
  for (const auto &[id, g] : file.gradients) {
    if (g.trapezoid || g.time_shape > 0 || !g.first)
      continue;
    const auto [first, last] = implied_edges(file, g);
    if (!same(*g.first, first) || !same(g.last.value_or(last), last))
      return "the gradient " + std::to_string(id) + where(g.origin) +
             ", whose edge values differ from its first and last samples";
  }
  for (const auto &[type, name] : file.extension_names)
    if (name == "ROTATIONS" || name == "RF_SHIMS" || (statements && name == "DELAYS"))
      return "the extension " + name;
  if (const File::Definition *d = file.definition("RequiredExtensions"); statements && d)
    return "the definition RequiredExtensions" + where(d->origin);
  return std::nullopt;
}

void fit_version(File &file, int minor, const Rasters &rasters, const Obstacles &obstacles) {
  const int revision = file.version.minor == minor ? file.version.revision : 1;
  if (minor == 5) {
    for (auto &entry : file.rf)
      if (!entry.second.center)
        entry.second.center = peak_center(file, entry.second, rasters);
    for (auto &entry : file.gradients) {
      Gradient &g = entry.second;
      if (g.trapezoid || g.first)
        continue;
      const auto [first, last] = implied_edges(file, g);
      g.first = first;
      g.last = last;
    }
  } else {
    if (const auto reason = only_in_1_5(file, rasters, false))
      obstacles.report("version 1.4 cannot hold " + *reason + "; version 1.5 can");
    for (auto &entry : file.rf) {
      entry.second.center.reset();
      entry.second.use = 'u';
      entry.second.frequency_ppm = entry.second.phase_ppm = 0;
    }
    for (auto &entry : file.gradients)
      entry.second.first.reset(), entry.second.last.reset();
    for (auto &entry : file.adc) {
      entry.second.phase_shape = 0;
      entry.second.frequency_ppm = entry.second.phase_ppm = 0;
    }
  }
  file.version = {1, minor, revision};
}

void check_integer_fields(const File &file, const Obstacles &obstacles) {
  const auto whole = [&](double value, const std::string &what, const Origin &origin) {
    if (!is_whole(value))
      obstacles.report(what + where(origin) + " is " + number_text(value) +
                       " us; the format gives it in whole microseconds");
  };
  for (const auto &[id, rf] : file.rf)
    whole(rf.delay, "the delay of the RF event " + std::to_string(id), rf.origin);
  for (const auto &[id, g] : file.gradients) {
    const std::string name = " of the gradient " + std::to_string(id);
    whole(g.delay, "the delay" + name, g.origin);
    if (g.trapezoid) {
      whole(g.rise, "the rise time" + name, g.origin);
      whole(g.flat, "the flat time" + name, g.origin);
      whole(g.fall, "the fall time" + name, g.origin);
    }
  }
  for (const auto &[id, a] : file.adc)
    whole(a.delay, "the delay of the ADC event " + std::to_string(id), a.origin);
}

} // namespace vortiq::pulseq
