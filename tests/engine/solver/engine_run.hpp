#pragma once
// Runs the engine's solver on an in-memory isochromat set, with the "info" lines it writes and
// anything it might print on standard error captured, so tests can compare its signals with the
// reference.

#include "common/errors.hpp"
#include "solver/solver_impl.hpp"

#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace vortiq::testing {

// A run's info lines as the command loop prints them ("info " and the text), for tests to read.
class InfoText final : public RunObserver {
public:
  void info(InfoSource, const std::string &text) override { out_ << "info " << text << '\n'; }
  std::string str() const { return out_.str(); }

private:
  std::ostringstream out_;
};

struct EngineRun {
  std::unique_ptr<Solver::Impl> solver;
  std::string output;               // the info lines the run reported
  std::string errors;               // what reached standard error (the solver itself writes none)
  std::optional<RunFailed> failure; // set when the run ended early
};

EngineRun run_engine(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence,
                     const RunOptions &options = {});

} // namespace vortiq::testing
