#pragma once
// Runs the engine's solver on an in-memory isochromat set, with the "info" lines it writes and
// anything it might print on standard error captured, so tests can compare its signals with the
// reference.

#include "common/errors.hpp"
#include "solver/solver_impl.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vortiq::testing {

struct EngineRun {
  std::unique_ptr<Solver::Impl> solver;
  std::string output;               // what the run wrote to its output stream
  std::string errors;               // what reached standard error (the solver itself writes none)
  std::optional<RunFailed> failure; // set when the run ended early
};

EngineRun run_engine(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence,
                     const KernelPath *path = nullptr);

} // namespace vortiq::testing
