#include "solver/run_loop.hpp"

#include "common/thread_count.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/timeline_walker.hpp"
#include "solver/work_split.hpp"
#include "solver/worker_threads.hpp"

#include <algorithm>
#include <system_error>

namespace vortiq {

namespace {

// How often the run loop looks at the stop flag while it waits for the next kernel.
constexpr std::chrono::milliseconds stop_poll_interval{50};

// Every chunk takes the batch's kernels in timeline order, chunks handed out dynamically; then
// each kernel finishes in timeline order. A stopped run skips the finish: its sums are partial.
void run_batch(const Batch &batch, const Chunks &chunks, RunContext &context,
               AlignedVector<double> &scratch) {
  if (scratch.size() < batch.scratch_values)
    scratch = AlignedVector<double>(batch.scratch_values);
  const int threads = threads_for(chunks.count(), context.threads);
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

} // namespace

Chunks::Chunks(IsochromatSet &set, std::span<const ReceiveView> channels)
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

ChunkContext Chunks::context(std::size_t c, const RunContext &run) const {
  return {views_[c], std::span(channels_).subspan(c * channel_count_, channel_count_),
          run.path,  run.stop,
          c,         plan_.chunks};
}

bool Batch::add(const std::shared_ptr<const Kernel> &kernel, std::size_t chunks,
                std::size_t channels) {
  const std::size_t need = kernel->batch_scratch(chunks, channels);
  if (need == Kernel::not_batched || kernels.size() >= max_batch_kernels ||
      (!kernels.empty() && need > max_batch_scratch_values - scratch_values))
    return false;
  kernels.push_back(kernel);
  offsets.push_back(scratch_values);
  scratch_values += need;
  return true;
}

void Batch::clear() {
  kernels.clear();
  offsets.clear();
  scratch_values = 0;
}

namespace {
std::thread start_walker(const CompiledSequence &sequence, KernelQueue &queue,
                         const WalkMotion &motion) {
  try {
    return std::thread(
        [&sequence, &queue, motion] { run_timeline_walker(sequence, queue, motion); });
  } catch (const std::system_error &e) {
    report_thread_refusal("timeline thread", e.code().value());
  }
}
} // namespace

WalkerThread::WalkerThread(const CompiledSequence &sequence, KernelQueue &queue,
                           const WalkMotion &motion)
    : queue_(queue), thread_(start_walker(sequence, queue, motion)) {}

void WalkerThread::stop() {
  queue_.close();
  if (thread_.joinable())
    thread_.join();
}

TimelineShare::TimelineShare(const CompiledSequence &sequence)
    : first_(0.0), last_(sequence.clock) {
  for (const Event &event : sequence.events) {
    first_ = std::min(first_, event_time(event));
    last_ = std::max(last_, event_time(event));
  }
}

double TimelineShare::of(double time) const {
  return last_ > first_ ? std::clamp((time - first_) / (last_ - first_), 0.0, 1.0) : 1.0;
}

RunLoop::RunLoop(Solver::Impl &solver, const RunOptions &options, RunObserver &observer,
                 StopView stop, RunClock::time_point start)
    : solver_(solver), observer_(observer), start_(start),
      channels_(receive_views(solver.set)), context_{isochromat_view(solver.set),
                                                     channels_,
                                                     solver.signals,
                                                     options.kernel_path ? *options.kernel_path
                                                                         : active_kernel_path(),
                                                     thread_count(options.threads),
                                                     observer,
                                                     stop,
                                                     &solver.set},
      share_(*solver.sequence), chunks_(solver.set, channels_) {
  // Before the walker: a refused thread ends the run before anything plays.
  start_worker_threads(threads_for(chunks_.count(), context_.threads));
  walker_.emplace(*solver.sequence, queue_, WalkMotion::of(solver.set.motion));
}

std::exception_ptr RunLoop::play() {
  std::exception_ptr failure;
  try {
    while (!ended_ && !context_.stop.requested() && turn()) {
    }
  } catch (...) {
    failure = std::current_exception();
  }
  walker_->stop();
  return failure;
}

bool RunLoop::turn() {
  if (!next_) {
    if (!queue_.pop(next_, stop_poll_interval))
      return true;
    if (!next_)
      return false;
  }
  if (!batch_.add(next_, chunks_.count(), channels_.size())) {
    const std::shared_ptr<const Kernel> alone = std::move(next_);
    play([&] { alone->run(context_); }, 1, alone->end_time, alone->samples_played());
    return true;
  }
  next_.reset();
  const std::exception_ptr behind = fill_batch();
  play_batch();
  if (behind)
    std::rethrow_exception(behind);
  return true;
}

std::exception_ptr RunLoop::fill_batch() {
  try {
    for (std::shared_ptr<const Kernel> k; queue_.pop(k, std::chrono::milliseconds(0));) {
      if (!k) {
        ended_ = true;
        break;
      }
      if (!batch_.add(k, chunks_.count(), channels_.size())) {
        next_ = std::move(k);
        break;
      }
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void RunLoop::play_batch() {
  std::uint64_t samples = 0;
  for (const auto &k : batch_.kernels)
    samples += k->samples_played();
  play([&] { run_batch(batch_, chunks_, context_, scratch_); }, batch_.kernels.size(),
       batch_.kernels.back()->end_time, samples);
  batch_.clear();
}

void RunLoop::play(const std::function<void()> &work, std::size_t kernels, double end_time,
                   std::uint64_t samples) {
  const RunClock::time_point kernel_start = RunClock::now();
  work();
  const RunClock::time_point kernel_end = RunClock::now();
  solver_.statistics.kernel_seconds += seconds_between(kernel_start, kernel_end);
  solver_.statistics.kernels += kernels;
  report_.timeline_fraction = share_.of(end_time);
  report_.elapsed_seconds = seconds_between(start_, kernel_end);
  report_.isochromat_samples += samples * solver_.set.size();
  observer_.progress(report_);
}

} // namespace vortiq
