#include "cli/progress_line.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace vortiq {
namespace {

constexpr double seconds_between_redraws = 0.2;

// h:mm:ss, or m:ss below an hour.
std::string clock_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0)
    return "--:--";
  const long total = std::lround(seconds);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

} // namespace

std::string progress_text(const RunProgress &p) {
  const double fraction = std::fmin(std::fmax(p.timeline_fraction, 0.0), 1.0);
  // The time left assumes the rest of the timeline costs what the played part did per unit.
  const double left = p.finished     ? 0.0
                      : fraction > 0 ? p.elapsed_seconds * (1.0 - fraction) / fraction
                                     : NAN;
  const double rate = p.elapsed_seconds > 0 ? double(p.isochromat_samples) / p.elapsed_seconds : 0;
  char text[160];
  std::snprintf(
      text, sizeof text, "simulation %5.1f %%  elapsed %s  left %s  %.3g isochromat-samples/s",
      100.0 * fraction, clock_text(p.elapsed_seconds).c_str(), clock_text(left).c_str(), rate);
  return text;
}

void ProgressLine::report(const RunProgress &progress) {
  last_ = progress;
  if (drawn_at_ < 0 || progress.elapsed_seconds - drawn_at_ >= seconds_between_redraws)
    draw();
}

void ProgressLine::finish() {
  draw();
  out_ << '\n' << std::flush;
}

void ProgressLine::draw() {
  drawn_at_ = last_.elapsed_seconds;
  // Carriage return, the text, then "erase to the end of the line" for a shorter redraw.
  out_ << '\r' << progress_text(last_) << "\x1b[K" << std::flush;
}

} // namespace vortiq
