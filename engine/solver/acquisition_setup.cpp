// The walker's acquisition set-up: the moment of every sample of one window in double
// precision, and the choice between the constant and the arbitrary gradient kernel.
#include "solver/acquisition_kernels.hpp"
#include "solver/timeline_walker.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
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

// The quadratic in k through the samples 0, m and l = n - 1 of each axis, where it holds every
// sample to the float rounding of the largest (a turning body's moment is a quadratic to third
// order in its turn over the window; flowing isochromats' first moments under steady gradients
// are one exactly).
std::optional<WindowMoments::Quadratic> quadratic_fit(const std::vector<double> &x,
                                                      const std::vector<double> &y,
                                                      const std::vector<double> &z) {
  const std::size_t n = x.size();
  const double m = static_cast<double>(n / 2), l = static_cast<double>(n - 1);
  WindowMoments::Quadratic q;
  double largest = 0, worst = 0;
  const std::vector<double> *axes[3] = {&x, &y, &z};
  for (int a = 0; a < 3; ++a) {
    const std::vector<double> &v = *axes[a];
    const double sm = (v[n / 2] - v[0]) / m, sl = (v[n - 1] - v[0]) / l;
    q.start[a] = v[0];
    q.curvature[a] = (sl - sm) / (l - m);
    q.slope[a] = sm - q.curvature[a] * m;
    for (std::size_t k = 0; k < n; ++k) {
      const double kd = static_cast<double>(k);
      largest = std::max(largest, std::abs(v[k]));
      worst = std::max(worst,
                       std::abs(v[k] - (q.start[a] + kd * q.slope[a] + kd * kd * q.curvature[a])));
    }
  }
  if (!(worst <= 0x1p-24 * largest))
    return std::nullopt;
  return q;
}

// A moving phantom's frame over one window: the body-frame moments, first moments and common
// phases of its samples, summed from the walker's state time interval by interval.
class WindowMotion {
public:
  WindowMotion(const MovingFrame &frame, bool flows, double state_time, WindowMoments &window,
               std::size_t points)
      : frame_(frame), flows_(flows), reference_(state_time), last_(state_time), window_(window) {
    if (flows)
      for (std::vector<double> *v : {&window.x1, &window.y1, &window.z1})
        v->resize(points);
    if (frame.translates())
      window.common.resize(points);
  }
  // The body-frame moment at time t, sample k's (none for the start of an empty window).
  Moment at(double t, std::optional<std::size_t> k) {
    sum_ += frame_.integrate(last_, t, reference_);
    last_ = t;
    if (k) {
      if (flows_) {
        window_.x1[*k] = sum_.first_moment[0];
        window_.y1[*k] = sum_.first_moment[1];
        window_.z1[*k] = sum_.first_moment[2];
      }
      if (!window_.common.empty())
        window_.common[*k] = sum_.common;
    }
    return sum_.moment;
  }

private:
  const MovingFrame &frame_;
  bool flows_;
  double reference_, last_;
  FrameIntegrals sum_;
  WindowMoments &window_;
};
} // namespace

WindowMoments TimelineWalker::window_moments(const ADEvent &e) {
  check_window(e);
  const double state = state_time;
  advance_to(e.time);
  WindowMoments window;
  window.free_time = current_time - state_time;
  const std::size_t points = static_cast<std::size_t>(e.points);
  window.x.resize(points);
  window.y.resize(points);
  window.z.resize(points);
  std::optional<WindowMotion> moving;
  if (frame)
    moving.emplace(*frame, flows, state, window, points);
  const auto moment_at = [&](double t, std::optional<std::size_t> k) {
    return moving ? moving->at(t, k) : take_moment();
  };
  const Moment first = window.first =
      moment_at(e.time, points > 0 ? std::optional<std::size_t>(0) : std::nullopt);

  window.gradient = frame ? frame->body_gradient(e.time) : gradients.amplitude();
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
    const Moment m = moment_at(t, k);
    window.x[k] = m[0];
    window.y[k] = m[1];
    window.z[k] = m[2];
  }
  window.steady = window.steady && !events_inside;
  const bool steady_gradients = window.steady;
  // A body that turns during the window sees its gradient change; flowing isochromats need the
  // first moments, which the constant class does not carry.
  if (frame && points > 1)
    window.steady = window.steady && !frame->turns(e.time, sample_time(e, points - 1));
  window.steady = window.steady && !flows;
  // Both may still be quadratics in the sample index.
  if (frame && steady_gradients && !window.steady && points >= 3) {
    window.quadratic = quadratic_fit(window.x, window.y, window.z);
    if (flows)
      window.quadratic_first = quadratic_fit(window.x1, window.y1, window.z1);
    if (!window.quadratic || (flows && !window.quadratic_first))
      window.quadratic.reset();
  }
  return window;
}

std::shared_ptr<Kernel> TimelineWalker::make_acquisition_kernel(const ADEvent &e) {
  WindowMoments window = window_moments(e);
  const float free_time = static_cast<float>(window.free_time);
  Receiver receiver;
  receiver.pitch = static_cast<float>(e.pitch);
  receiver.phase = static_cast<float>(e.phase);
  receiver.frequency = static_cast<float>(e.frequency);
  receiver.factor = e.factor;
  receiver.points = e.points;
  if (window.steady) {
    return std::make_shared<ConstantGradientAcquisitionKernel>(to_float(window.first), free_time,
                                                               to_float(window.gradient), receiver,
                                                               std::move(window.common));
  }
  if (window.quadratic) {
    const auto coefficients = [](const WindowMoments::Quadratic &q) {
      return QuadraticGradientAcquisitionKernel::Quadratic{to_float(q.start), to_float(q.slope),
                                                           to_float(q.curvature)};
    };
    std::optional<QuadraticGradientAcquisitionKernel::Quadratic> first;
    if (window.quadratic_first)
      first = coefficients(*window.quadratic_first);
    return std::make_shared<QuadraticGradientAcquisitionKernel>(
        free_time, coefficients(*window.quadratic), first, receiver, std::move(window.common));
  }
  ArbitraryGradientAcquisitionKernel::Moments moments{
      encode_moments(window.x), encode_moments(window.y), encode_moments(window.z)};
  ArbitraryGradientAcquisitionKernel::FirstMoments first;
  if (flows && e.points > 0)
    first = {encode_moments(window.x1), encode_moments(window.y1), encode_moments(window.z1)};
  return std::make_shared<ArbitraryGradientAcquisitionKernel>(
      free_time, std::move(moments), receiver, std::move(window.common), std::move(first));
}

} // namespace vortiq
