// The sequence's sections of the preflight report: its duration and events, whether a Pulseq
// file could hold it (by the writer's own rules), and its gradients against the system's limits.
#include "preflight/sections.hpp"

#include "pulseq/pulseq_writer.hpp"
#include "timeline/gradient_waveform.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace vortiq::preflight {
namespace {

std::string plural(std::uint64_t count, const char *one, const char *many) {
  return count_text(count) + " " + (count == 1 ? one : many);
}

// A time to 0.01 us, the finest any raster of the kit uses.
std::string us(double t) { return number_text(std::round(t * 100) / 100, 15) + " us"; }

// An amplitude, with the rounding residue of summed channels shown as 0.
std::string mt(double value) { return number_text(std::abs(value) < 1e-9 ? 0.0 : value); }

// A change of amplitude beyond the rounding of channels summed onto an axis.
bool changes(double from, double to) {
  return std::abs(to - from) > 1e-9 * std::max({std::abs(from), std::abs(to), 1.0});
}

// The events a finding counts: the first `listed_events`, then how many more.
class EventList {
public:
  void add(std::string text) {
    if (first_.size() < listed_events)
      first_.push_back(std::move(text));
    ++count_;
  }
  std::size_t count() const { return count_; }
  std::vector<std::string> details() const {
    std::vector<std::string> lines = first_;
    if (count_ > first_.size())
      lines.push_back("... and " + count_text(count_ - first_.size()) + " more");
    return lines;
  }

private:
  std::vector<std::string> first_;
  std::size_t count_ = 0;
};

// Above a limit by more than the rounding of decimal inputs.
bool above(double value, double limit) { return value > limit * (1.0 + 1e-9); }

const char *const axis_names[3] = {"x", "y", "z"};

// Each stretch where the axis's amplitude exceeds the limit: where it begins and its peak.
void amplitude_excursions(const std::vector<Corner> &corners, int axis, double limit,
                          EventList &events) {
  bool over = false;
  double begin = 0, peak = 0;
  Corner previous{};
  const auto close = [&] {
    events.add(std::string("the ") + axis_names[axis] + " gradient exceeds it from " + us(begin) +
               ", up to " + mt(peak) + " mT/m");
  };
  for (const Corner &c : corners) {
    const double magnitude = std::abs(c.value);
    if (above(magnitude, limit)) {
      if (!over) {
        over = true;
        peak = magnitude;
        // The crossing on the way up, where the segment from the previous corner is a ramp.
        const double from = std::abs(previous.value);
        begin = c.time > previous.time && from < limit
                    ? previous.time + (c.time - previous.time) * (limit - from) / (magnitude - from)
                    : c.time;
      }
      peak = std::max(peak, magnitude);
    } else if (over) {
      over = false;
      close();
    }
    previous = c;
  }
  if (over)
    close();
}

// Each jump and each ramp steeper than the limit (T/m/s; the corners are mT/m over us). A ramp
// through corners that other axes put on it, at one slope, counts once.
void steep_segments(const std::vector<Corner> &corners, int axis, double limit, EventList &events) {
  const std::string name = std::string("the ") + axis_names[axis] + " gradient ";
  struct Ramp {
    Corner from, to;
    double slew;
  };
  std::optional<Ramp> ramp; // the steep ramp being followed
  const auto end_ramp = [&] {
    if (ramp)
      events.add(name + "ramps at " + number_text(ramp->slew, 4) + " T/m/s from " +
                 us(ramp->from.time) + " to " + us(ramp->to.time) + " (" + mt(ramp->from.value) +
                 " to " + mt(ramp->to.value) + " mT/m)");
    ramp.reset();
  };
  Corner previous{};
  for (const Corner &c : corners) {
    const double signed_slew =
        c.time > previous.time ? (c.value - previous.value) / (c.time - previous.time) * 1e3 : 0.0;
    const bool continues = ramp && ramp->to.time == previous.time &&
                           !changes(ramp->slew, std::abs(signed_slew)) &&
                           (c.value - previous.value) * (ramp->to.value - ramp->from.value) > 0;
    if (continues) {
      ramp->to = c;
    } else {
      end_ramp();
      if (!changes(previous.value, c.value)) {
      } else if (c.time == previous.time) {
        events.add(name + "jumps from " + mt(previous.value) + " to " + mt(c.value) + " mT/m at " +
                   us(c.time));
      } else if (above(std::abs(signed_slew), limit)) {
        ramp = Ramp{previous, c, std::abs(signed_slew)};
      }
    }
    previous = c;
  }
  end_ramp();
}

} // namespace

Span timeline_span(const CompiledSequence &sequence) {
  Span span{0.0, sequence.clock};
  for (const Event &event : sequence.events) {
    span.first = std::min(span.first, event_time(event));
    double end = event_time(event);
    if (const auto *rf = std::get_if<RFEvent>(&event))
      end += static_cast<double>(rf->samples.size()) * rf->pitch;
    else if (const auto *ad = std::get_if<ADEvent>(&event))
      end += std::max(ad->points, 0) * ad->pitch;
    else if (const auto *g = std::get_if<GradEvent>(&event))
      end += g->risetime;
    if (std::isfinite(end))
      span.last = std::max(span.last, end);
  }
  return span;
}

void check_sequence(const CompiledSequence &sequence, Findings &findings) {
  std::uint64_t pulses = 0, windows = 0;
  for (const Event &event : sequence.events) {
    pulses += std::holds_alternative<RFEvent>(event);
    windows += std::holds_alternative<ADEvent>(event);
  }
  const Span span = timeline_span(sequence);
  findings.fact("sequence", "\"" + sequence.file_name + "\" lasts " +
                                duration_text((span.last - span.first) * 1e-6) + ": " +
                                plural(pulses, "RF pulse", "RF pulses") + ", " +
                                plural(windows, "acquisition window", "acquisition windows") +
                                ", " + plural(sequence.acquisition_samples(), "sample", "samples") +
                                " per receive channel");
}

void check_pulseq(const CompiledSequence &sequence, Findings &findings) {
  const PulseqObstacles obstacles = pulseq_obstacles(sequence, listed_events);
  if (obstacles.count == 0) {
    findings.fact("Pulseq", "every event sits on the format's rasters; save sequence would write "
                            "the file");
    return;
  }
  Finding &finding =
      findings.note("Pulseq", "save sequence would refuse the sequence: " +
                                  plural(obstacles.count, "event does", "events do") +
                                  " not fit the format's rasters and blocks");
  finding.details = obstacles.first;
  if (obstacles.count > obstacles.first.size())
    finding.details.push_back("... and " + count_text(obstacles.count - obstacles.first.size()) +
                              " more");
}

void check_limits(const CompiledSequence &sequence, const SystemLimits &limits,
                  Findings &findings) {
  if (!limits.any()) {
    findings.fact("system", "no limits given; set system max-gradient=G max-slew=S (mT/m, T/m/s) "
                            "checks the gradients against a scanner's");
    return;
  }
  const std::array<Waveform, 3> axes = axis_waveforms(axis_corners(sequence));
  struct Limit {
    std::optional<double> value;
    const char *name, *unit;
    void (*find)(const std::vector<Corner> &, int, double, EventList &);
  };
  std::string within;
  for (const Limit &limit :
       {Limit{limits.max_gradient, "max-gradient", "mT/m", &amplitude_excursions},
        Limit{limits.max_slew, "max-slew", "T/m/s", &steep_segments}}) {
    if (!limit.value)
      continue;
    EventList events;
    for (int axis = 0; axis < 3; ++axis)
      limit.find(axes[static_cast<std::size_t>(axis)].corners, axis, *limit.value, events);
    const std::string stated =
        std::string(limit.name) + " " + number_text(*limit.value) + " " + limit.unit;
    if (events.count() == 0) {
      within += (within.empty() ? "" : " and ") + stated;
      continue;
    }
    Finding &finding = findings.problem(
        "system", plural(events.count(), "event exceeds ", "events exceed ") + stated);
    finding.details = events.details();
  }
  if (!within.empty())
    findings.fact("system", "every gradient stays within " + within);
}

} // namespace vortiq::preflight
