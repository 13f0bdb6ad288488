#include "solver/timeline_walker.hpp"

#include "solver/kernel_queue.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vortiq {

namespace {
double walk_start(const CompiledSequence &sequence) {
  double start = 0.0;
  for (const Event &event : sequence.events)
    start = std::min(start, event_time(event));
  return start;
}
} // namespace

TimelineWalker::TimelineWalker(const CompiledSequence &seq, const std::atomic<bool> *cancel)
    : sequence(seq), gradients(seq), cancelled(cancel) {
  current_time = state_time = walk_start(seq);
}

void TimelineWalker::check_cancelled() const {
  if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed))
    throw Cancelled{};
}

void TimelineWalker::advance_to(double t) {
  gradients.advance_to(t);
  current_time = t;
}

Moment TimelineWalker::take_moment() { return gradients.moment(); }

void TimelineWalker::reset_moments() {
  gradients.reset_moments();
  state_time = current_time;
}

void TimelineWalker::apply_gradient_event(const GradEvent &e) { gradients.apply(e); }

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
