#pragma once
// One simulation: the isochromat set built from the phantom, the compiled sequence it plays,
// and the per-channel signals it produces.

#include "common/signal.hpp"
#include "phantom/isochromat_set.hpp"
#include "phantom/phantom.hpp"
#include "timeline/compiled_sequence.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vortiq {

// What the last run spent where: the wall time of the whole run and the time spent inside the
// kernels themselves (the timeline walker prepares kernels meanwhile).
struct RunStatistics {
  double run_seconds = 0;
  double kernel_seconds = 0;
  std::size_t kernels = 0;
};

// Where a run stands, after each kernel and once more when it ends.
struct RunProgress {
  double timeline_fraction = 0;         // share of the timeline's duration played, 0 to 1
  double elapsed_seconds = 0;           // wall time since the run started
  std::uint64_t isochromat_samples = 0; // isochromats x (RF and acquisition samples) so far
  bool finished = false;                // the last report of a run that played to its end
};

struct KernelPath;

// How one run is played, all of it chosen by the caller: nothing is read from or written to
// global state (OpenMP's thread setting included).
struct RunOptions {
  // Threads of the kernels, with common/thread_count.hpp's meaning (0: all cores, or
  // OMP_NUM_THREADS where set). The signals are the same bits on any count.
  int threads = 0;
  // The build of the kernel bodies; null: AVX2 when the processor has it, else portable.
  const KernelPath *kernel_path = nullptr;
  // The flag the run polls: nonzero stops it, its value taken as the signal number. Null: the
  // process's flag, which SIGINT and SIGTERM set while the run lives. A caller that gives its
  // own flag stops the run itself.
  const int *stop = nullptr;
};

// Whose text an info line carries: the run's own (its start and end) or the sequence's (the
// progress texts a sequence records, typically one per loop iteration).
enum class InfoSource { run, sequence };

// What a run reports while it plays, on the thread that runs it: its info texts (without the
// "info " the command loop prints before each) and where it stands.
class RunObserver {
public:
  virtual ~RunObserver() = default;
  virtual void info(InfoSource source, const std::string &text) = 0;
  // After each kernel, and once more when the run has played to its end.
  virtual void progress(const RunProgress & /*progress*/) {}
};

// A run that plays one share of a simulation split over several processes (each plays the
// same timeline over its own isochromats). The count printed at the start is the whole
// simulation's, and the run reports its end only once `join` has combined every share's
// outcome: `join` gets this share's signals and its failure (a RunFailed or Interrupted, or
// null), sums the signals where they are reported, and throws the joint failure, the same on
// every process.
struct SharedRun {
  std::size_t total_isochromats = 0;
  std::function<void(std::vector<Signal> &signals, std::exception_ptr failure)> join;
};

class Solver {
public:
  struct Impl;

  // Builds the isochromat set, or one share of it (reads every map), and reserves the signals.
  // Map errors pass through unchanged; an empty sequence pointer is refused with a message
  // before any map is read. With `digests`, the digest of every map file read is appended to
  // them.
  Solver(const Phantom &phantom, std::shared_ptr<const CompiledSequence> sequence,
         const IsochromatShare &share = {}, MapDigests *digests = nullptr);
  // The same from an isochromat set made elsewhere.
  Solver(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence);

  // Plays the timeline as `options` say, reporting to `observer`. A kernel or walker failure
  // ends the run and throws RunFailed, the signals keeping the samples acquired so far; a run
  // stopped by its stop flag throws Interrupted. A shared run (see SharedRun) ends through its
  // join.
  void run(const RunOptions &options, RunObserver &observer, const SharedRun *shared = nullptr);

  // One array per receive channel, in the phantom's receive-map order.
  const std::vector<Signal> &signals() const;
  // The compiled sequence this solver plays.
  const std::shared_ptr<const CompiledSequence> &sequence() const;
  // Samples per channel of a complete run.
  std::uint64_t expected_samples() const;

  std::size_t isochromat_count() const;
  const RunStatistics &statistics() const;

private:
  std::shared_ptr<Impl> impl_;
};

} // namespace vortiq
