#include "solver/timeline_walker.hpp"

#include "solver/field_kernel.hpp"
#include "solver/kernel_queue.hpp"

#include <algorithm>
#include <cmath>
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

WalkMotion WalkMotion::of(const IsochromatMotion &motion) {
  WalkMotion walk{motion.rigid, motion.flows()};
  walk.diffuses = motion.diffuses();
  if (const ScannerFields *fields = motion.scanner.get()) {
    walk.transmit_field = fields->transmit.has_value();
    walk.receive_fields = std::any_of(fields->receive.begin(), fields->receive.end(),
                                      [](const auto &map) { return map.has_value(); });
    walk.reach = fields->reach();
    walk.resample_distance = fields->resample_distance();
  }
  return walk;
}

TimelineWalker::TimelineWalker(const CompiledSequence &seq, const std::atomic<bool> *cancel,
                               const WalkMotion &motion)
    : sequence(seq), gradients(seq), cancelled(cancel), flows(motion.flows),
      transmit_field(motion.transmit_field), receive_fields(motion.receive_fields),
      diffuses(motion.diffuses), reach(motion.reach), resample_distance(motion.resample_distance) {
  current_time = state_time = boundary = diffused_until = walk_start(seq);
  if (motion.moves())
    frame.emplace(seq, motion.rigid);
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
  while (pending.empty() && cursor < sequence.events.size()) {
    check_cancelled();
    const Event &event = sequence.events[cursor++];
    if (diffuses && !std::holds_alternative<InfoEvent>(event))
      diffuse_until(event_time(event));
    // Kernels made with this one (a flow's move) go after it, the steps before it.
    const std::size_t at = pending.size();
    std::shared_ptr<Kernel> kernel;
    // A moving phantom's fields are sampled, where they vary, at the centre of the pulse or
    // window that reads them, before it.
    std::shared_ptr<Kernel> field;
    if (const auto *grad = std::get_if<GradEvent>(&event)) {
      apply_gradient_event(*grad);
    } else if (const auto *rf = std::get_if<RFEvent>(&event)) {
      if (!rf->samples.empty())
        field = field_kernel(true,
                             rf->time + 0.5 * static_cast<double>(rf->samples.size()) * rf->pitch);
      kernel = make_bloch_kernel(*rf);
    } else if (const auto *ad = std::get_if<ADEvent>(&event)) {
      if (ad->points > 0)
        field = field_kernel(false, ad->time + 0.5 * (ad->points - 1) * ad->pitch);
      kernel = make_acquisition_kernel(*ad);
    } else {
      kernel = std::make_shared<InfoKernel>(std::get<InfoEvent>(event).text);
    }
    boundary = std::max(boundary, current_time);
    if (kernel) {
      kernel->end_time = std::max(current_time, event_time(event));
      auto where =
          pending.insert(pending.begin() + static_cast<std::ptrdiff_t>(at), std::move(kernel));
      if (field) {
        field->end_time = event_time(event);
        pending.insert(where, std::move(field));
      }
    }
  }
  if (pending.empty())
    return nullptr;
  std::shared_ptr<const Kernel> kernel = std::move(pending.front());
  pending.pop_front();
  return kernel;
}

void TimelineWalker::diffuse_until(double t) {
  if (!(t > boundary))
    return;
  const double from = boundary;
  advance_to(from);
  boundary = t;
  // Positions enter the phase only while a gradient is on; the time after waits for the next step.
  const double on_until = gradients.active_until(from, t);
  if (!(on_until > from))
    return;
  if (diffused_until < from)
    take_step(from, from - diffused_until);
  const double span = on_until - from;
  const double cells = std::ceil(span / max_step_cell);
  for (double c = 0; c < cells; ++c) {
    const double a = from + span * (c / cells),
                 b = c + 1 == cells ? on_until : from + span * ((c + 1) / cells);
    take_step(0.5 * (a + b), b - a);
  }
  diffused_until = on_until;
}

void TimelineWalker::take_step(double time, double carried) {
  if (!(carried > 0.0)) // a cell below the times' resolution carries no diffusion
    return;
  RFEvent free;
  free.time = time;
  const bool interval = time > state_time; // a step right after a pulse or step needs no kernel
  std::shared_ptr<Kernel> kernel = make_bloch_kernel(free, RandomStep{carried, steps++});
  if (!interval)
    return;
  kernel->end_time = time;
  // The Bloch kernel goes before the move that make_bloch_kernel queued.
  pending.insert(pending.end() - 1, std::move(kernel));
}

std::shared_ptr<Kernel> TimelineWalker::field_kernel(bool transmit, double time) {
  if (!(transmit ? transmit_field : receive_fields))
    return nullptr;
  const MotionRow pose = frame->pose(time);
  std::optional<MotionRow> &last = transmit ? transmit_pose : receive_pose;
  // Flowing isochromats are sampled every time: one that re-entered the field of view has
  // jumped to its opposite face.
  if (last && !flows) {
    // How far any isochromat may have moved since: the translation's change and the turn (the
    // sum of the angles' changes bounds its angle) at the phantom's reach.
    double moved = 0;
    for (int a = 0; a < 3; ++a)
      moved += std::abs(pose.translation[a] - last->translation[a]) +
               reach * std::abs(pose.rotation[a] - last->rotation[a]);
    if (moved < resample_distance)
      return nullptr;
  }
  last = pose;
  return std::make_shared<FieldKernel>(transmit ? FieldKernel::Field::transmit
                                                : FieldKernel::Field::receive,
                                       pose, time - state_time);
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

void run_timeline_walker(const CompiledSequence &sequence, KernelQueue &queue,
                         const WalkMotion &motion) {
  try {
    TimelineWalker walker(sequence, queue.closed_flag(), motion);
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
