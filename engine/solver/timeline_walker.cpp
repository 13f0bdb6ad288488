#include "solver/timeline_walker.hpp"

#include "solver/kernel_queue.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vortiq {

void integrate_gradient(GradientState &s, double x) {
  const double d = x - s.last_time;
  if (x < s.ramp_end) {
    const double slope =
        s.ramp_end > s.last_time ? (s.target - s.amplitude) / (s.ramp_end - s.last_time) : 0.0;
    const double a = slope * d + s.amplitude;
    s.moment = (s.amplitude + a) * d * 0.5 + s.moment;
    s.amplitude = a;
  } else if (s.ramp_end > s.last_time) {
    s.moment = (s.ramp_end - s.last_time) * (s.target + s.amplitude) * 0.5 + s.moment +
               (x - s.ramp_end) * s.target;
    s.amplitude = s.target;
  } else {
    s.moment = d * s.target + s.moment;
  }
  s.last_time = x;
}

namespace {
double walk_start(const CompiledSequence &sequence) {
  double start = 0.0;
  for (const Event &event : sequence.events)
    start = std::min(start, event_time(event));
  return start;
}
} // namespace

TimelineWalker::TimelineWalker(const CompiledSequence &seq, const std::atomic<bool> *cancel)
    : sequence(seq), cancelled(cancel) {
  current_time = state_time = walk_start(seq);
}

void TimelineWalker::check_cancelled() const {
  if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed))
    throw Cancelled{};
}

void TimelineWalker::advance_to(double t) {
  for (auto &entry : gradient_states)
    integrate_gradient(entry.second, t);
  current_time = t;
}

Moment TimelineWalker::take_moment() {
  Moment m{0.0, 0.0, 0.0};
  for (auto &[id, state] : gradient_states) {
    if (state.axis == nullptr)
      state.axis = &sequence.gradient_axis(id);
    m[0] = state.axis->gx_factor * state.moment + m[0];
    m[1] = state.axis->gy_factor * state.moment + m[1];
    m[2] = state.axis->gz_factor * state.moment + m[2];
  }
  return m;
}

void TimelineWalker::reset_moments() {
  for (auto &entry : gradient_states)
    entry.second.moment = 0.0;
  state_time = current_time;
}

void TimelineWalker::apply_gradient_event(const GradEvent &e) {
  auto it = gradient_states.find(e.grad_id);
  if (it == gradient_states.end())
    it = gradient_states.emplace(e.grad_id, GradientState{}).first;
  GradientState &s = it->second;
  integrate_gradient(s, e.time);
  s.ramp_end = e.time + e.risetime;
  s.target = e.value;
  if (e.risetime == 0.0)
    s.amplitude = e.value;
}

bool TimelineWalker::consume_events_before(double t) {
  const std::size_t first = cursor;
  while (cursor < sequence.events.size() && event_time(sequence.events[cursor]) < t) {
    if (const auto *grad = std::get_if<GradEvent>(&sequence.events[cursor]))
      apply_gradient_event(*grad);
    ++cursor;
  }
  return cursor != first;
}

std::shared_ptr<const Kernel> TimelineWalker::next_kernel() {
  while (cursor < sequence.events.size()) {
    check_cancelled();
    const Event &event = sequence.events[cursor++];
    std::shared_ptr<Kernel> kernel;
    if (const auto *grad = std::get_if<GradEvent>(&event))
      apply_gradient_event(*grad);
    else if (const auto *rf = std::get_if<RFEvent>(&event))
      kernel = make_bloch_kernel(*rf);
    else if (const auto *ad = std::get_if<ADEvent>(&event))
      kernel = make_acquisition_kernel(*ad);
    else
      kernel = std::make_shared<InfoKernel>(std::get<InfoEvent>(event).text);
    if (kernel) {
      kernel->end_time = std::max(current_time, event_time(event));
      return kernel;
    }
  }
  return nullptr;
}

namespace {
// Out of memory while preparing kernels gets a message a user can act on.
std::exception_ptr described(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc &) {
    return std::make_exception_ptr(
        std::runtime_error("Out of memory while preparing the simulation's kernels."));
  } catch (...) {
    return error;
  }
}
} // namespace

void run_timeline_walker(const CompiledSequence &sequence, KernelQueue &queue) {
  try {
    TimelineWalker walker(sequence, queue.closed_flag());
    while (auto kernel = walker.next_kernel())
      if (!queue.push(std::move(kernel)))
        return;
    queue.push(nullptr);
  } catch (const TimelineWalker::Cancelled &) {
  } catch (...) {
    try {
      queue.fail(described(std::current_exception()));
    } catch (...) {
      queue.fail(std::current_exception());
    }
  }
}

} // namespace vortiq
