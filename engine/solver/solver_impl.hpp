#pragma once
// The solver's state: the isochromat set, the per-channel signals the acquisition kernels
// append to, and the compiled sequence.

#include "phantom/isochromat_set.hpp"
#include "solver/kernel.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/solver.hpp"

#include <iosfwd>
#include <memory>
#include <vector>

namespace vortiq {

struct Solver::Impl {
  IsochromatSet set;
  std::vector<Signal> signals;
  std::shared_ptr<const CompiledSequence> sequence;
  RunStatistics statistics;
  // The build of the 8-lane kernel bodies this solver runs (AVX2 when the processor has it).
  const KernelPath *kernel_path = &active_kernel_path();

  // Takes the set and reserves every channel's signal for all acquisition samples of the
  // timeline. The sequence must not be empty.
  Impl(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence);

  // Plays the timeline; see Solver::run.
  void run(std::ostream &out, const ProgressListener &progress = {},
           const SharedRun *shared = nullptr);
};

// Raw views of a set's arrays for the kernel bodies.
IsochromatView isochromat_view(IsochromatSet &set);
// The same for the isochromats [first, first + count) only.
IsochromatView isochromat_view(IsochromatSet &set, std::size_t first, std::size_t count);
std::vector<ReceiveView> receive_views(const IsochromatSet &set);

} // namespace vortiq
