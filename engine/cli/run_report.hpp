#pragma once
// What the command loop shows of a run: every info line on its output ("info " and the text),
// and the progress line where one is drawn. Quiet leaves out the sequence's own texts (one per
// loop iteration, typically), so that a log keeps the run's start and end lines only.

#include "cli/progress_line.hpp"
#include "solver/solver.hpp"

#include <iosfwd>
#include <string>

namespace vortiq {

class RunReport final : public RunObserver {
public:
  // `line` (may be null) draws the progress.
  RunReport(std::ostream &out, bool quiet, ProgressLine *line)
      : out_(out), quiet_(quiet), line_(line) {}
  void info(InfoSource source, const std::string &text) override;
  void progress(const RunProgress &progress) override;

private:
  std::ostream &out_;
  bool quiet_;
  ProgressLine *line_;
};

} // namespace vortiq
