#include "solver/acquisition_windows.hpp"

#include "timeline/kspace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

namespace vortiq {
namespace {

bool same_labels(const AcquisitionLabels &a, const AcquisitionLabels &b) {
  return a.values == b.values && a.named == b.named;
}

// Whether `next` carries on the read-out of `last` without a pause: its first sample one spacing
// after the other's last, at the same spacing and receiver frequency, after the same excitation,
// with the same labels and no pulse in between.
bool continues(const AcquisitionWindow &last, const AcquisitionWindow &next, bool pulse_between) {
  const double end = last.time + last.pitch * last.points;
  return !pulse_between && last.points > 0 && next.points > 0 && next.pitch == last.pitch &&
         std::abs(next.time - end) <= 1e-9 * std::max(1.0, std::abs(end)) &&
         next.frequency == last.frequency && next.excitation == last.excitation &&
         same_labels(next.labels, last.labels);
}

} // namespace

std::vector<AcquisitionWindow> acquisition_windows(const CompiledSequence &sequence,
                                                   std::uint64_t samples) {
  std::vector<AcquisitionWindow> windows;
  TimelineWalker walker(sequence);
  const KSpace kspace(sequence);
  const std::array<Waveform, 3> gradient = axis_waveforms(axis_corners(sequence));
  struct {
    std::int64_t number = -1;
    PulseCarrier carrier;
    Moment gradient{0.0, 0.0, 0.0};
  } excitation;
  std::uint64_t reached = 0;
  bool pulse_since_window = false, gradient_since_window = false;
  while (walker.cursor < sequence.events.size() && reached < samples) {
    const Event &event = sequence.events[walker.cursor++];
    if (const auto *grad = std::get_if<GradEvent>(&event)) {
      walker.apply_gradient_event(*grad);
      gradient_since_window = true;
    } else if (const auto *rf = std::get_if<RFEvent>(&event)) {
      pulse_since_window = true;
      // The RF set-up is what moves the state time and resets the moments; its kernel is not
      // needed.
      walker.make_bloch_kernel(*rf);
      if (pulse_role(*rf) == PulseRole::excitation) {
        const double t = pulse_reference_time(*rf);
        ++excitation.number;
        excitation.carrier = pulse_carrier(*rf);
        for (int a = 0; a < 3; ++a)
          excitation.gradient[a] = gradient[a].at(t, Side::right);
      }
    } else if (const auto *ad = std::get_if<ADEvent>(&event)) {
      AcquisitionWindow window;
      window.time = ad->time;
      window.pitch = ad->pitch;
      window.points = ad->points;
      window.frequency = ad->frequency;
      window.phase = ad->phase;
      window.excitation = excitation.number;
      window.excitation_carrier = excitation.carrier;
      window.excitation_gradient = excitation.gradient;
      window.labels = sequence.labels_of(*ad);
      const WindowMoments moments = walker.window_moments(*ad);
      window.gradient = moments.gradient;
      window.steady = moments.steady;
      window.k.resize(static_cast<std::size_t>(window.points)); // not negative: checked above
      for (std::size_t s = 0; s < window.k.size(); ++s)
        window.k[s] = kspace.at(sample_time(*ad, s));
      reached += window.k.size();
      if (!windows.empty() && continues(windows.back(), window, pulse_since_window)) {
        AcquisitionWindow &last = windows.back();
        last.points += window.points;
        last.steady = last.steady && window.steady && !gradient_since_window &&
                      window.gradient == last.gradient;
        last.k.insert(last.k.end(), window.k.begin(), window.k.end());
      } else {
        windows.push_back(std::move(window));
      }
      pulse_since_window = gradient_since_window = false;
    }
  }
  return windows;
}

} // namespace vortiq
