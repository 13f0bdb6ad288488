#include "solver/solver_impl.hpp"

#include "common/errors.hpp"
#include "solver/interpreter.hpp"
#include "solver/kernel_queue.hpp"
#include "solver/stop_signal.hpp"

#include <chrono>
#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace vortiq {

namespace {
using Clock = std::chrono::steady_clock;

// How often the run loop looks at the stop flag while it waits for the next kernel.
constexpr std::chrono::milliseconds stop_poll_interval{50};

void print_info(const std::string &text) { std::cout << "info " << text << '\n' << std::flush; }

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

// Keeps the interpreter thread joinable on every way out of the run loop: closing the queue
// releases it from a wait for room, then it is joined.
class InterpreterThread {
public:
  InterpreterThread(const Sequence::Impl &sequence, KernelQueue &queue)
      : queue_(queue), thread_([&sequence, &queue] { run_interpreter(sequence, queue); }) {}
  ~InterpreterThread() { stop(); }
  void stop() {
    queue_.close();
    if (thread_.joinable())
      thread_.join();
  }

private:
  KernelQueue &queue_;
  std::thread thread_;
};
} // namespace

std::uint64_t total_acquisition_samples(const Sequence::Impl &sequence) {
  std::uint64_t total = 0;
  for (const Event &event : sequence.events)
    if (const auto *ad = std::get_if<ADEvent>(&event); ad != nullptr && ad->points > 0)
      total += static_cast<std::uint64_t>(ad->points);
  return total;
}

Solver::Impl::Impl(IsochromatSet set, std::shared_ptr<const Sequence::Impl> seq)
    : m0(std::move(set.m0)), t1_rate(std::move(set.t1_rate)), t2_rate(std::move(set.t2_rate)),
      b0(std::move(set.b0)), gx(std::move(set.gx)), gy(std::move(set.gy)), gz(std::move(set.gz)),
      b1_plus_phase(std::move(set.b1_plus_phase)), b1_plus_gain(std::move(set.b1_plus_gain)),
      b1_minus(std::move(set.b1_minus)), mx(std::move(set.mx)), my(std::move(set.my)),
      mz(std::move(set.mz)), sequence(std::move(seq)) {
  if (!sequence)
    throw std::runtime_error("No sequence is selected: use \"set sequence\" before \"start\".");
  const std::uint64_t total = total_acquisition_samples(*sequence);
  signals.reserve(b1_minus.size());
  for (std::size_t c = 0; c < b1_minus.size(); ++c)
    signals.push_back(reserved_signal(total));
}

IsochromatView Solver::Impl::isochromat_view() {
  IsochromatView v;
  v.count = m0.size();
  v.m0 = m0.data();
  v.t1_rate = t1_rate.data();
  v.t2_rate = t2_rate.data();
  v.b0 = b0.data();
  v.gx = gx.data();
  v.gy = gy.data();
  v.gz = gz.data();
  v.b1_plus_phase = b1_plus_phase.data();
  v.b1_plus_gain = b1_plus_gain.data();
  v.mx = mx.data();
  v.my = my.data();
  v.mz = mz.data();
  return v;
}

std::vector<ReceiveView> Solver::Impl::receive_views() const {
  std::vector<ReceiveView> views;
  views.reserve(b1_minus.size());
  for (const ReceiveChannel &channel : b1_minus)
    views.push_back({channel.phase.data(), channel.gain.data()});
  return views;
}

int Solver::Impl::run() {
  StopSignalScope stop_signals;
  statistics = {};
  const Clock::time_point start = Clock::now();
  print_info("number of isochromats: " + std::to_string(isochromat_count()));
  print_info("simulation started.");

  KernelQueue queue;
  InterpreterThread interpreter(*sequence, queue);
  bool failed = false;
  while (!StopSignalScope::requested()) {
    std::shared_ptr<const Kernel> kernel;
    try {
      if (!queue.pop(kernel, stop_poll_interval))
        continue;
      if (!kernel)
        break;
      const Clock::time_point kernel_start = Clock::now();
      kernel->run(*this);
      statistics.kernel_seconds += seconds_between(kernel_start, Clock::now());
      ++statistics.kernels;
    } catch (...) {
      std::cerr << failure_message(std::current_exception()) << '\n' << std::flush;
      failed = true;
      break;
    }
  }
  interpreter.stop();
  const Clock::time_point end = Clock::now();
  statistics.run_seconds = seconds_between(start, end);

  if (const int signal_number = StopSignalScope::requested(); signal_number != 0) {
    stop_signals.restore();
    throw Interrupted(std::string("Simulation interrupted by ") + signal_name(signal_number) + ".",
                      signal_number);
  }
  if (failed)
    return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  print_info("simulation finished.");
  print_info("time: " + std::to_string(elapsed / 1000000) + "msec");
  return 0;
}

void InfoKernel::run(Solver::Impl &) const { print_info(text_); }

Solver::Solver(const Phantom &phantom, std::shared_ptr<const Sequence::Impl> sequence) {
  if (!sequence)
    throw std::runtime_error("No sequence is selected: use \"set sequence\" before \"start\".");
  impl_ = std::make_shared<Impl>(build_isochromat_set(phantom), std::move(sequence));
}

int Solver::run() { return impl_->run(); }
const std::vector<Signal> &Solver::signals() const { return impl_->signals; }
std::size_t Solver::isochromat_count() const { return impl_->isochromat_count(); }
const RunStatistics &Solver::statistics() const { return impl_->statistics; }

} // namespace vortiq
