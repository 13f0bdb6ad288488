#pragma once
// Runs the engine's solver on an in-memory isochromat set, with the "info" lines it prints
// captured, so tests can compare its signals with the reference.

#include "solver/solver_impl.hpp"

#include <memory>
#include <string>

namespace vortiq::testing {

struct EngineRun {
  std::unique_ptr<Solver::Impl> solver;
  std::string output; // what the run printed on standard output
  std::string errors; // and on standard error
};

EngineRun run_engine(IsochromatSet set, std::shared_ptr<const Sequence::Impl> sequence,
                     const KernelPath *path = nullptr);

} // namespace vortiq::testing
