// The sequence's sections of the preflight report: its duration and events, whether a Pulseq
// file could hold it (by the writer's own rules), and its gradients against the system's limits.
#include "preflight/sections.hpp"

#include "hardware/gradient_limits.hpp"
#include "pulseq/pulseq_writer.hpp"
#include "timeline/gradient_waveform.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace vortiq::preflight {
namespace {

std::string plural(std::uint64_t count, const char *one, const char *many) {
  return count_text(count) + " " + (count == 1 ? one : many);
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

void check_limits(const CompiledSequence &sequence, const SystemLimits &given, Findings &findings) {
  // `set system` first; else the limits the sequence declares (tamsel.System).
  const bool declared = !given.any() && sequence.system.limits.any();
  const SystemLimits &limits = declared ? sequence.system.limits : given;
  if (!limits.any()) {
    findings.fact("system", "no limits given; set system max-gradient=G max-slew=S (mT/m, T/m/s) "
                            "checks the gradients against a scanner's");
    return;
  }
  const std::string whose = declared ? " (the sequence's system)" : "";
  const std::array<Waveform, 3> axes = axis_waveforms(axis_corners(sequence));
  struct Limit {
    std::optional<double> value;
    const char *name, *unit;
    void (*find)(const std::vector<Corner> &, int, double,
                 const std::function<void(const Excursion &)> &);
  };
  std::string within;
  for (const Limit &limit :
       {Limit{limits.max_gradient, "max-gradient", "mT/m", &amplitude_excursions},
        Limit{limits.max_slew, "max-slew", "T/m/s", &slew_excursions}}) {
    if (!limit.value)
      continue;
    EventList events;
    for (int axis = 0; axis < 3; ++axis)
      limit.find(axes[static_cast<std::size_t>(axis)].corners, axis, *limit.value,
                 [&events](const Excursion &e) { events.add(excursion_text(e)); });
    const std::string stated =
        std::string(limit.name) + " " + number_text(*limit.value) + " " + limit.unit;
    if (events.count() == 0) {
      within += (within.empty() ? "" : " and ") + stated;
      continue;
    }
    Finding &finding = findings.problem(
        "system", plural(events.count(), "event exceeds ", "events exceed ") + stated + whose);
    finding.details = events.details();
  }
  if (!within.empty())
    findings.fact("system", "every gradient stays within " + within + whose);
}

void check_fov(const CompiledSequence &sequence, const Phantom &phantom, Findings &findings) {
  if (!sequence.fov)
    return;
  const auto &f = *sequence.fov;
  const Double3 &a = phantom.actual_dim;
  const std::string stated = "the sequence's field of view is " + number_text(f[0]) + " x " +
                             number_text(f[1]) + " x " + number_text(f[2]) + " mm";
  if (a.x == f[0] && a.y == f[1] && a.z == f[2]) {
    findings.fact("FOV", stated + ", as the phantom's (set actual-dim)");
    return;
  }
  findings.note("FOV", stated + "; the phantom spans " + number_text(a.x) + " x " +
                           number_text(a.y) + " x " + number_text(a.z) + " mm (set actual-dim " +
                           number_text(f[0]) + " " + number_text(f[1]) + " " + number_text(f[2]) +
                           " images it at the sequence's scale)");
}

} // namespace vortiq::preflight
