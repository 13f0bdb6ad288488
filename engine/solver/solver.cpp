#include "solver/solver_impl.hpp"

#include "common/errors.hpp"
#include "solver/kernel_queue.hpp"
#include "solver/stop_signal.hpp"
#include "solver/timeline_walker.hpp"
#include "solver/work_split.hpp"
#include "solver/worker_threads.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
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

IsochromatView isochromat_view(IsochromatSet &set, std::size_t first, std::size_t count) {
  IsochromatView v;
  v.count = count;
  v.m0 = set.m0.data() + first;
  v.t1_rate = set.t1_rate.data() + first;
  v.t2_rate = set.t2_rate.data() + first;
  v.b0 = set.b0.data() + first;
  v.gx = set.gx.data() + first;
  v.gy = set.gy.data() + first;
  v.gz = set.gz.data() + first;
  v.b1_plus_phase = set.b1_plus_phase.data() + first;
  v.b1_plus_gain = set.b1_plus_gain.data() + first;
  v.mx = set.mx.data() + first;
  v.my = set.my.data() + first;
  v.mz = set.mz.data() + first;
  return v;
}

IsochromatView isochromat_view(IsochromatSet &set) { return isochromat_view(set, 0, set.size()); }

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
      : queue_(queue), thread_(start(sequence, queue)) {}
  ~WalkerThread() { stop(); }
  void stop() {
    queue_.close();
    if (thread_.joinable())
      thread_.join();
  }

private:
  static std::thread start(const CompiledSequence &sequence, KernelQueue &queue) {
    try {
      return std::thread([&sequence, &queue] { run_timeline_walker(sequence, queue); });
    } catch (const std::system_error &e) {
      report_thread_refusal("timeline thread", e.code().value());
    }
  }

  KernelQueue &queue_;
  std::thread thread_;
};

// The chunks of the isochromat set, each with its views of the arrays and receive maps.
class Chunks {
public:
  Chunks(IsochromatSet &set, std::span<const ReceiveView> channels)
      : plan_(isochromat_chunks(set.size() / isochromats_per_block)),
        channel_count_(channels.size()) {
    const std::size_t per_chunk = plan_.blocks_per_chunk * isochromats_per_block;
    for (std::size_t c = 0; c < plan_.chunks; ++c) {
      const std::size_t first = c * per_chunk;
      views_.push_back(isochromat_view(set, first, std::min(per_chunk, set.size() - first)));
      for (const ReceiveView &channel : channels)
        channels_.push_back({channel.phase + first, channel.gain + first});
    }
  }
  std::size_t count() const { return plan_.chunks; }
  ChunkContext context(std::size_t c, const RunContext &run) const {
    return {views_[c], std::span(channels_).subspan(c * channel_count_, channel_count_),
            run.path,  run.stop,
            c,         plan_.chunks};
  }

private:
  ChunkPlan plan_;
  std::size_t channel_count_;
  std::vector<IsochromatView> views_;
  std::vector<ReceiveView> channels_;
};

// Kernels taken from the queue to share one parallel region, with their scratch.
struct Batch {
  std::vector<std::shared_ptr<const Kernel>> kernels;
  std::vector<std::size_t> offsets; // each kernel's first scratch value
  std::size_t scratch_values = 0;

  bool empty() const { return kernels.empty(); }
  // Adds the kernel if it batches and fits; false leaves the batch as it is.
  bool add(const std::shared_ptr<const Kernel> &kernel, std::size_t chunks, std::size_t channels) {
    const std::size_t need = kernel->batch_scratch(chunks, channels);
    if (need == Kernel::not_batched || kernels.size() >= max_batch_kernels ||
        (!kernels.empty() && need > max_batch_scratch_values - scratch_values))
      return false;
    kernels.push_back(kernel);
    offsets.push_back(scratch_values);
    scratch_values += need;
    return true;
  }
  void clear() {
    kernels.clear();
    offsets.clear();
    scratch_values = 0;
  }
};

// Every chunk takes the batch's kernels in timeline order, chunks handed out dynamically; then
// each kernel finishes in timeline order. A stopped run skips the finish: its sums are partial.
void run_batch(const Batch &batch, const Chunks &chunks, RunContext &context,
               AlignedVector<double> &scratch) {
  if (scratch.size() < batch.scratch_values)
    scratch = AlignedVector<double>(batch.scratch_values);
  const int threads = threads_for(chunks.count());
  double *const base = scratch.data();
#pragma omp parallel for schedule(dynamic) num_threads(threads) if (threads > 1)
  for (long c = 0; c < static_cast<long>(chunks.count()); ++c) {
    if (context.stop.requested())
      continue;
    const ChunkContext chunk = chunks.context(static_cast<std::size_t>(c), context);
    for (std::size_t k = 0; k < batch.kernels.size(); ++k)
      batch.kernels[k]->run_chunk(chunk, base + batch.offsets[k]);
  }
  if (context.stop.requested())
    return;
  for (std::size_t k = 0; k < batch.kernels.size(); ++k)
    batch.kernels[k]->finish(context, base + batch.offsets[k], chunks.count());
}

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

void Solver::Impl::run(std::ostream &out, const ProgressListener &progress,
                       const SharedRun *shared) {
  StopSignalScope stop_signals;
  statistics = {};
  const Clock::time_point start = Clock::now();
  print_info(out, "number of isochromats: " +
                      std::to_string(shared ? shared->total_isochromats : set.size()));
  print_info(out, "simulation started.");

  const std::vector<ReceiveView> channels = receive_views(set);
  RunContext context{isochromat_view(set), channels, signals,
                     *kernel_path,         out,      StopView{StopSignalScope::flag()}};
  const TimelineShare share(*sequence);
  RunProgress report;

  const Chunks chunks(set, channels);
  start_worker_threads(threads_for(chunks.count()));
  KernelQueue queue;
  WalkerThread walker(*sequence, queue);
  AlignedVector<double> scratch;
  Batch batch;
  std::shared_ptr<const Kernel> next; // taken from the queue, not yet run
  std::exception_ptr failure;
  bool ended = false;
  // Runs what was taken: the batch, or a kernel that runs on its own.
  auto play = [&](const std::function<void()> &work, std::size_t kernels, double end_time,
                  std::uint64_t samples) {
    const Clock::time_point kernel_start = Clock::now();
    work();
    const Clock::time_point kernel_end = Clock::now();
    statistics.kernel_seconds += seconds_between(kernel_start, kernel_end);
    statistics.kernels += kernels;
    if (progress) {
      report.timeline_fraction = share.of(end_time);
      report.elapsed_seconds = seconds_between(start, kernel_end);
      report.isochromat_samples += samples * set.size();
      progress(report);
    }
  };
  while (!ended && !StopSignalScope::requested()) {
    try {
      if (!next) {
        if (!queue.pop(next, stop_poll_interval))
          continue;
        if (!next)
          break;
      }
      if (!batch.add(next, chunks.count(), channels.size())) {
        const std::shared_ptr<const Kernel> alone = std::move(next);
        play([&] { alone->run(context); }, 1, alone->end_time, alone->samples_played());
        continue;
      }
      next.reset();
      // Whatever else is ready joins the batch; a failure behind it waits until it has run.
      std::exception_ptr behind;
      try {
        for (std::shared_ptr<const Kernel> k; queue.pop(k, std::chrono::milliseconds(0));) {
          if (!k) {
            ended = true;
            break;
          }
          if (!batch.add(k, chunks.count(), channels.size())) {
            next = std::move(k);
            break;
          }
        }
      } catch (...) {
        behind = std::current_exception();
      }
      std::uint64_t samples = 0;
      for (const auto &k : batch.kernels)
        samples += k->samples_played();
      play([&] { run_batch(batch, chunks, context, scratch); }, batch.kernels.size(),
           batch.kernels.back()->end_time, samples);
      batch.clear();
      if (behind)
        std::rethrow_exception(behind);
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  walker.stop();
  statistics.run_seconds = seconds_between(start, Clock::now());

  std::exception_ptr outcome;
  if (const int signal_number = StopSignalScope::requested(); signal_number != 0)
    outcome = std::make_exception_ptr(
        Interrupted(std::string("Simulation interrupted by ") + signal_name(signal_number) + ".",
                    signal_number));
  else if (failure)
    outcome = std::make_exception_ptr(RunFailed(failure_message(failure),
                                                signals.empty() ? 0 : signals.front().size(),
                                                sequence->acquisition_samples()));
  try {
    if (shared)
      shared->join(signals, outcome);
    else if (outcome)
      std::rethrow_exception(outcome);
  } catch (const Interrupted &) {
    stop_signals.restore();
    throw;
  }
  // A shared run's time includes the wait for the other shares and the summing.
  const Clock::time_point end = Clock::now();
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

Solver::Solver(const Phantom &phantom, std::shared_ptr<const CompiledSequence> sequence,
               const IsochromatShare &share, MapDigests *digests) {
  sequence = required(std::move(sequence));
  // Reading large maps takes a while: an interrupt then ends the build like a run.
  StopSignalScope stop_signals;
  IsochromatSet set = build_isochromat_set(
      phantom, share, [] { stop_if_requested("Simulation"); }, digests);
  stop_if_requested("Simulation");
  impl_ = std::make_shared<Impl>(std::move(set), std::move(sequence));
}

Solver::Solver(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence)
    : impl_(std::make_shared<Impl>(std::move(set), required(std::move(sequence)))) {}

void Solver::run(std::ostream &out, const ProgressListener &progress, const SharedRun *shared) {
  impl_->run(out, progress, shared);
}
const std::vector<Signal> &Solver::signals() const { return impl_->signals; }
const std::shared_ptr<const CompiledSequence> &Solver::sequence() const { return impl_->sequence; }
std::uint64_t Solver::expected_samples() const { return impl_->sequence->acquisition_samples(); }
std::size_t Solver::isochromat_count() const { return impl_->set.size(); }
const RunStatistics &Solver::statistics() const { return impl_->statistics; }

} // namespace vortiq
