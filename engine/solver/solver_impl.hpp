#pragma once
// The solver's state: the isochromat set, the per-channel signals the acquisition kernels
// append to, and the compiled sequence.

#include "phantom/isochromat_set.hpp"
#include "solver/kernel.hpp"
#include "solver/solver.hpp"

#include <memory>
#include <vector>

namespace vortiq {

struct Solver::Impl {
  IsochromatSet set;
  std::vector<Signal> signals;
  std::shared_ptr<const CompiledSequence> sequence;
  RunStatistics statistics;

  // Takes the set and reserves every channel's signal for all acquisition samples of the
  // timeline. The sequence must not be empty.
  Impl(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence);

  // Plays the timeline; see Solver::run.
  void run(const RunOptions &options, RunObserver &observer, const SharedRun *shared = nullptr);
};

// Raw views of a set's arrays for the kernel bodies.
IsochromatView isochromat_view(IsochromatSet &set);
// The same for the isochromats [first, first + count) only.
IsochromatView isochromat_view(IsochromatSet &set, std::size_t first, std::size_t count);
std::vector<ReceiveView> receive_views(const IsochromatSet &set);

} // namespace vortiq
