// The walker's acquisition set-up: the moment of every sample of one window in double
// precision, and the choice between the constant and the arbitrary gradient kernel.
#include "solver/acquisition_kernels.hpp"
#include "solver/timeline_walker.hpp"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace vortiq {

namespace {
constexpr std::size_t samples_per_cancel_check = 4096;

std::array<float, 3> to_float(const Moment &m) {
  return {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])};
}

// A negative count has no meaning; samples a negative spacing apart would run time backwards
// (decay factors above 1).
void check_window(const ADEvent &e) {
  std::ostringstream text;
  text << "Acquisition at " << e.time << " us has a negative ";
  if (e.points < 0)
    text << "number of points: " << e.points << ".";
  else if (e.points > 1 && !(e.pitch >= 0))
    text << "sample spacing: " << e.pitch << ".";
  else
    return;
  throw std::runtime_error(text.str());
}
} // namespace

WindowMoments TimelineWalker::window_moments(const ADEvent &e) {
  check_window(e);
  advance_to(e.time);
  WindowMoments window;
  window.free_time = current_time - state_time;
  const std::size_t points = static_cast<std::size_t>(e.points);
  window.x.resize(points);
  window.y.resize(points);
  window.z.resize(points);
  const Moment first = window.first = take_moment();

  window.gradient = gradients.amplitude();
  window.steady = !gradients.ramping();

  if (points > 0) {
    window.x[0] = first[0];
    window.y[0] = first[1];
    window.z[0] = first[2];
  }
  bool events_inside = false;
  for (std::size_t k = 1; k < points; ++k) {
    if (k % samples_per_cancel_check == 0)
      check_cancelled();
    const double t = sample_time(e, k);
    events_inside = consume_events_before(t) || events_inside;
    advance_to(t);
    const Moment m = take_moment();
    window.x[k] = m[0];
    window.y[k] = m[1];
    window.z[k] = m[2];
  }
  window.steady = window.steady && !events_inside;
  return window;
}

std::shared_ptr<Kernel> TimelineWalker::make_acquisition_kernel(const ADEvent &e) {
  const WindowMoments window = window_moments(e);
  const float free_time = static_cast<float>(window.free_time);
  Receiver receiver;
  receiver.pitch = static_cast<float>(e.pitch);
  receiver.phase = static_cast<float>(e.phase);
  receiver.frequency = static_cast<float>(e.frequency);
  receiver.factor = e.factor;
  receiver.points = e.points;
  if (window.steady) {
    return std::make_shared<ConstantGradientAcquisitionKernel>(to_float(window.first), free_time,
                                                               to_float(window.gradient), receiver);
  }
  ArbitraryGradientAcquisitionKernel::Moments moments{
      encode_moments(window.x), encode_moments(window.y), encode_moments(window.z)};
  return std::make_shared<ArbitraryGradientAcquisitionKernel>(free_time, std::move(moments),
                                                              receiver);
}

} // namespace vortiq
