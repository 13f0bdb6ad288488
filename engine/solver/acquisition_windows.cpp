#include "solver/acquisition_windows.hpp"

#include "timeline/kspace.hpp"

#include <array>
#include <variant>

namespace vortiq {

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
  while (walker.cursor < sequence.events.size() && reached < samples) {
    const Event &event = sequence.events[walker.cursor++];
    if (const auto *grad = std::get_if<GradEvent>(&event)) {
      walker.apply_gradient_event(*grad);
    } else if (const auto *rf = std::get_if<RFEvent>(&event)) {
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
      const WindowMoments moments = walker.window_moments(*ad);
      window.gradient = moments.gradient;
      window.steady = moments.steady;
      window.k.resize(static_cast<std::size_t>(window.points)); // not negative: checked above
      for (std::size_t s = 0; s < window.k.size(); ++s)
        window.k[s] = kspace.at(sample_time(*ad, s));
      reached += window.k.size();
      windows.push_back(std::move(window));
    }
  }
  return windows;
}

} // namespace vortiq
