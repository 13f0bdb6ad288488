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

// Runs the engine and the float64 reference (reference_solver.hpp) on the same set and timeline
// and returns the largest error of any channel's sample relative to the largest signal the
// channel can hold, the sum of gain x m0 over the isochromats: cancellation between
// isochromats (encoding, dephasing) can make a sample far smaller than the error of its terms.
double reference_error(const IsochromatSet &set, std::shared_ptr<const CompiledSequence> sequence,
                       const RunOptions &options = {});

} // namespace vortiq::testing
