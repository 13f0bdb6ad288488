#pragma once
// The solver's state: the isochromat arrays taken over from the isochromat set, the
// per-channel signals the acquisition kernels append to, and the compiled sequence.

#include "phantom/isochromat_set.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/kernel_views.hpp"
#include "solver/solver.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortiq {

struct Solver::Impl {
  FloatArray m0, t1_rate, t2_rate, b0, gx, gy, gz, b1_plus_phase, b1_plus_gain;
  std::vector<ReceiveChannel> b1_minus;
  FloatArray mx, my, mz;
  std::vector<Signal> signals;
  std::shared_ptr<const Sequence::Impl> sequence;
  RunStatistics statistics;
  // The build of the 8-lane kernel bodies this solver runs (AVX2 when the processor has it).
  const KernelPath *kernel_path = &active_kernel_path();

  // Takes the set's arrays and reserves every channel's signal for all acquisition samples of
  // the timeline.
  Impl(IsochromatSet set, std::shared_ptr<const Sequence::Impl> sequence);

  // Plays the timeline; see Solver::run.
  int run();

  std::size_t isochromat_count() const { return m0.size(); }
  // Raw views for the kernel bodies; `stop` is the flag a body polls.
  IsochromatView isochromat_view();
  std::vector<ReceiveView> receive_views() const;
};

// Sum of `points` over the acquisition events (negative counts, rejected later, count 0).
std::uint64_t total_acquisition_samples(const Sequence::Impl &sequence);

} // namespace vortiq
