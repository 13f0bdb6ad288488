#include "solver/acquisition_windows.hpp"

#include "timeline/kspace.hpp"

#include <variant>

namespace vortiq {

std::vector<AcquisitionWindow> acquisition_windows(const CompiledSequence &sequence,
                                                   std::uint64_t samples) {
  std::vector<AcquisitionWindow> windows;
  TimelineWalker walker(sequence);
  const KSpace kspace(sequence);
  std::uint64_t reached = 0;
  while (walker.cursor < sequence.events.size() && reached < samples) {
    const Event &event = sequence.events[walker.cursor++];
    if (const auto *grad = std::get_if<GradEvent>(&event)) {
      walker.apply_gradient_event(*grad);
    } else if (const auto *rf = std::get_if<RFEvent>(&event)) {
      // The RF set-up is what moves the state time and resets the moments; its kernel is not
      // needed.
      walker.make_bloch_kernel(*rf);
    } else if (const auto *ad = std::get_if<ADEvent>(&event)) {
      AcquisitionWindow window;
      window.time = ad->time;
      window.pitch = ad->pitch;
      window.points = ad->points;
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
