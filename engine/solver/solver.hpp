#pragma once
// One simulation: the isochromat set built from the phantom, the compiled sequence it plays,
// and the per-channel signals it produces.

#include "common/signal.hpp"
#include "phantom/phantom.hpp"
#include "scripting/sequence.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace vortiq {

// What the last run spent where: the wall time of the whole run and the time spent inside the
// kernels themselves (the interpreter thread prepares kernels meanwhile).
struct RunStatistics {
  double run_seconds = 0;
  double kernel_seconds = 0;
  std::size_t kernels = 0;
};

class Solver {
public:
  struct Impl;

  // Builds the isochromat set (reads every map) and reserves the signals. Map errors pass
  // through unchanged.
  Solver(const Phantom &phantom, std::shared_ptr<const Sequence::Impl> sequence);

  // Plays the timeline, printing the "info" progress lines. Kernel failures are reported on
  // standard error and end the run; returns 0. A run stopped by SIGINT/SIGTERM throws
  // Interrupted.
  int run();

  // One array per receive channel, in the phantom's receive-map order.
  const std::vector<Signal> &signals() const;

  std::size_t isochromat_count() const;
  const RunStatistics &statistics() const;

private:
  std::shared_ptr<Impl> impl_;
};

} // namespace vortiq
