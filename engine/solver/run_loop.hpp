#pragma once
// The run loop of one run: it starts the timeline walker on its own thread, takes the kernels
// the walker hands over, in timeline order, and plays each alone or with its neighbours in one
// batch (one parallel region over the chunks of isochromats), reporting progress after each.

#include "solver/kernel.hpp"
#include "solver/kernel_queue.hpp"
#include "solver/solver_impl.hpp"
#include "solver/timeline_walker.hpp"
#include "solver/work_split.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace vortiq {

using RunClock = std::chrono::steady_clock;

inline double seconds_between(RunClock::time_point a, RunClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The chunks of the isochromat set, each with its views of the arrays and receive maps.
class Chunks {
public:
  Chunks(IsochromatSet &set, std::span<const ReceiveView> channels);
  std::size_t count() const { return plan_.chunks; }
  ChunkContext context(std::size_t c, const RunContext &run) const;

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
  bool add(const std::shared_ptr<const Kernel> &kernel, std::size_t chunks, std::size_t channels);
  void clear();
};

// Keeps the walker thread joinable on every way out of the run loop: closing the queue
// releases it from a wait for room, then it is joined.
class WalkerThread {
public:
  WalkerThread(const CompiledSequence &sequence, KernelQueue &queue, const WalkMotion &motion);
  ~WalkerThread() { stop(); }
  void stop();

private:
  KernelQueue &queue_;
  std::thread thread_;
};

// Turns the kernels' end times into the share of the timeline played; the walk starts at the
// earliest event, which may lie before 0.
class TimelineShare {
public:
  explicit TimelineShare(const CompiledSequence &sequence);
  double of(double time) const;

private:
  double first_, last_;
};

class RunLoop {
public:
  // `start` is when the run began (the progress reports count from it).
  RunLoop(Solver::Impl &solver, const RunOptions &options, RunObserver &observer, StopView stop,
          RunClock::time_point start);
  // Plays until the walker's end marker, a stop or a failure, then stops the walker. Returns
  // the failure of a kernel or of the walker, null when there was none.
  std::exception_ptr play();
  // The last progress report.
  const RunProgress &report() const { return report_; }

private:
  // One turn of the loop: takes the next kernel and plays it alone or as the first of a
  // batch. False once the end marker has been taken.
  bool turn();
  // Adds every kernel that is ready and fits to the batch; a failure of the walker behind
  // them is returned, to be thrown once the batch has run.
  std::exception_ptr fill_batch();
  void play_batch();
  // Runs `work` (`kernels` kernels ending at timeline time `end_time`, playing `samples`
  // samples per isochromat) and reports progress.
  void play(const std::function<void()> &work, std::size_t kernels, double end_time,
            std::uint64_t samples);

  Solver::Impl &solver_;
  RunObserver &observer_;
  const RunClock::time_point start_;
  const std::vector<ReceiveView> channels_;
  RunContext context_;
  const TimelineShare share_;
  const Chunks chunks_;
  KernelQueue queue_;
  std::optional<WalkerThread> walker_;
  AlignedVector<double> scratch_;
  Batch batch_;
  std::shared_ptr<const Kernel> next_; // taken from the queue, not yet run
  bool ended_ = false;                 // the end marker was taken
  RunProgress report_;
};

} // namespace vortiq
