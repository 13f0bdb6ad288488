#include "solver/solver_impl.hpp"

#include "common/errors.hpp"
#include "solver/kernel_queue.hpp"
#include "solver/stop_signal.hpp"
#include "solver/timeline_walker.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace vortiq {

namespace {
using Clock = std::chrono::steady_clock;

// How often the run loop looks at the stop flag while it waits for the next kernel.
constexpr std::chrono::milliseconds stop_poll_interval{50};

void print_info(std::ostream &out, const std::string &text) {
  out << "info " << text << '\n' << std::flush;
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string failure_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc &) {
    return "Out of memory during the simulation.";
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "Unknown failure during the simulation.";
  }
}

Signal reserved_signal(std::uint64_t samples) {
  Signal signal;
  try {
    signal.reserve(static_cast<std::size_t>(samples));
  } catch (const std::exception &) {
    throw std::runtime_error("Not enough memory for the signals: " + std::to_string(samples) +
                             " samples per receive channel.");
  }
  return signal;
}

} // namespace

IsochromatView isochromat_view(IsochromatSet &set) {
  IsochromatView v;
  v.count = set.size();
  v.m0 = set.m0.data();
  v.t1_rate = set.t1_rate.data();
  v.t2_rate = set.t2_rate.data();
  v.b0 = set.b0.data();
  v.gx = set.gx.data();
  v.gy = set.gy.data();
  v.gz = set.gz.data();
  v.b1_plus_phase = set.b1_plus_phase.data();
  v.b1_plus_gain = set.b1_plus_gain.data();
  v.mx = set.mx.data();
  v.my = set.my.data();
  v.mz = set.mz.data();
  return v;
}

std::vector<ReceiveView> receive_views(const IsochromatSet &set) {
  std::vector<ReceiveView> views;
  views.reserve(set.b1_minus.size());
  for (const ReceiveChannel &channel : set.b1_minus)
    views.push_back({channel.phase.data(), channel.gain.data()});
  return views;
}

namespace {

// Keeps the walker thread joinable on every way out of the run loop: closing the queue
// releases it from a wait for room, then it is joined.
class WalkerThread {
public:
  WalkerThread(const CompiledSequence &sequence, KernelQueue &queue)
      : queue_(queue), thread_([&sequence, &queue] { run_timeline_walker(sequence, queue); }) {}
  ~WalkerThread() { stop(); }
  void stop() {
    queue_.close();
    if (thread_.joinable())
      thread_.join();
  }

private:
  KernelQueue &queue_;
  std::thread thread_;
};

// Turns the kernels' end times into the share of the timeline played; the walk starts at the
// earliest event, which may lie before 0.
class TimelineShare {
public:
  explicit TimelineShare(const CompiledSequence &sequence) {
    first_ = 0.0;
    last_ = sequence.clock;
    for (const Event &event : sequence.events) {
      first_ = std::min(first_, event_time(event));
      last_ = std::max(last_, event_time(event));
    }
  }
  double of(double time) const {
    return last_ > first_ ? std::clamp((time - first_) / (last_ - first_), 0.0, 1.0) : 1.0;
  }

private:
  double first_, last_;
};
} // namespace

Solver::Impl::Impl(IsochromatSet isochromats, std::shared_ptr<const CompiledSequence> seq)
    : set(std::move(isochromats)), sequence(std::move(seq)) {
  const std::uint64_t total = sequence->acquisition_samples();
  signals.reserve(set.b1_minus.size());
  for (std::size_t c = 0; c < set.b1_minus.size(); ++c)
    signals.push_back(reserved_signal(total));
}

void Solver::Impl::run(std::ostream &out, const ProgressListener &progress) {
  StopSignalScope stop_signals;
  statistics = {};
  const Clock::time_point start = Clock::now();
  print_info(out, "number of isochromats: " + std::to_string(set.size()));
  print_info(out, "simulation started.");

  const std::vector<ReceiveView> channels = receive_views(set);
  RunContext context{isochromat_view(set), channels, signals,
                     *kernel_path,         out,      StopView{StopSignalScope::flag()}};
  const TimelineShare share(*sequence);
  RunProgress report;

  KernelQueue queue;
  WalkerThread walker(*sequence, queue);
  std::exception_ptr failure;
  while (!StopSignalScope::requested()) {
    std::shared_ptr<const Kernel> kernel;
    try {
      if (!queue.pop(kernel, stop_poll_interval))
        continue;
      if (!kernel)
        break;
      const Clock::time_point kernel_start = Clock::now();
      kernel->run(context);
      const Clock::time_point kernel_end = Clock::now();
      statistics.kernel_seconds += seconds_between(kernel_start, kernel_end);
      ++statistics.kernels;
      if (progress) {
        report.timeline_fraction = share.of(kernel->end_time);
        report.elapsed_seconds = seconds_between(start, kernel_end);
        report.isochromat_samples += kernel->samples_played() * set.size();
        progress(report);
      }
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  walker.stop();
  const Clock::time_point end = Clock::now();
  statistics.run_seconds = seconds_between(start, end);

  if (const int signal_number = StopSignalScope::requested(); signal_number != 0) {
    stop_signals.restore();
    throw Interrupted(std::string("Simulation interrupted by ") + signal_name(signal_number) + ".",
                      signal_number);
  }
  if (failure)
    throw RunFailed(failure_message(failure), signals.empty() ? 0 : signals.front().size(),
                    sequence->acquisition_samples());
  if (progress) {
    report.timeline_fraction = 1.0;
    report.elapsed_seconds = statistics.run_seconds;
    report.finished = true;
    progress(report);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  print_info(out, "simulation finished.");
  print_info(out, "time: " + std::to_string(elapsed / 1000000) + "msec");
}

void InfoKernel::run(RunContext &context) const { print_info(context.out, text_); }

namespace {
std::shared_ptr<const CompiledSequence> required(std::shared_ptr<const CompiledSequence> s) {
  if (!s)
    throw std::runtime_error(
        "No sequence selected: give set sequence \"<script.py>\" before start.");
  return s;
}
} // namespace

Solver::Solver(const Phantom &phantom, std::shared_ptr<const CompiledSequence> sequence) {
  sequence = required(std::move(sequence));
  impl_ = std::make_shared<Impl>(build_isochromat_set(phantom), std::move(sequence));
}

Solver::Solver(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence)
    : impl_(std::make_shared<Impl>(std::move(set), required(std::move(sequence)))) {}

void Solver::run(std::ostream &out, const ProgressListener &progress) { impl_->run(out, progress); }
const std::vector<Signal> &Solver::signals() const { return impl_->signals; }
std::uint64_t Solver::expected_samples() const { return impl_->sequence->acquisition_samples(); }
std::size_t Solver::isochromat_count() const { return impl_->set.size(); }
const RunStatistics &Solver::statistics() const { return impl_->statistics; }

} // namespace vortiq
