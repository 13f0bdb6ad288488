#pragma once
// The processes one command loop runs in. The plain engine is one process that does everything
// itself. A simulation split over several processes runs the same loop on every one of them,
// in step, line by line; this is where they share what only the leading process reads,
// compiles or knows, and where they agree how the loop ends.

#include "phantom/phantom.hpp"
#include "solver/solver.hpp"
#include "timeline/compiled_sequence.hpp"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace vortiq {

// How the command loop ends: the exit status and the message for standard error (none after
// `quit` and at the end of input; an empty message is still written as an empty line).
struct LoopEnd {
  int status = 0;
  std::optional<std::string> message;
};

class ProcessGroup {
public:
  virtual ~ProcessGroup() = default;

  // Whether this process is the one that prints, writes files and runs `system` commands.
  virtual bool leads() const { return true; }
  // Reads the next line from `in` and prepares it in place; false at the end of input.
  virtual bool next_line(std::istream &in, std::string &line,
                         const std::function<void(std::string &)> &prepare);
  // The compiled sequence of a `set sequence` path: a Pulseq file where it ends in ".seq", else
  // a script.
  virtual std::shared_ptr<const CompiledSequence> compile(const std::string &script_path);
  // The solver of a `start`: this process's share of the simulation.
  virtual std::unique_ptr<Solver> build_solver(const Phantom &phantom,
                                               std::shared_ptr<const CompiledSequence> sequence);
  // Runs it as `options` say, reporting to `observer`; throws as Solver::run does.
  virtual void run(Solver &solver, const RunOptions &options, RunObserver &observer);
  // After every line: this process's end of the loop (none: it goes on) becomes the group's.
  virtual std::optional<LoopEnd> agree(std::optional<LoopEnd> own) { return own; }
};

} // namespace vortiq
