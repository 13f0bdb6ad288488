#pragma once
// The progress line drawn on a terminal during `start`: one line, redrawn in place, with the
// share of the timeline played, the elapsed time, an estimate of the time left and the
// simulation's speed in isochromat-samples per second.

#include "solver/solver.hpp"

#include <iosfwd>
#include <string>

namespace vortiq {

// The line's text for one report (no carriage return, no line feed).
std::string progress_text(const RunProgress &progress);

class ProgressLine {
public:
  explicit ProgressLine(std::ostream &out) : out_(out) {}
  // Draws the first report and then at most a few times a second.
  void report(const RunProgress &progress);
  // Draws the last report once more (also after a run too short for any redraw, or one that
  // ended early) and ends the line, so that what follows starts on a line of its own.
  void finish();

private:
  void draw();

  std::ostream &out_;
  RunProgress last_;
  double drawn_at_ = -1;
};

} // namespace vortiq
