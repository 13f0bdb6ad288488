// The walker's RF set-up: free interval and per-sample gradient moments, nutation angles
// and phases of one RF event, all in double precision and rounded to float once when stored.
#include "solver/bloch_kernel.hpp"
#include "solver/timeline_walker.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace vortiq {

namespace {
// How many samples a set-up processes between two checks for a cancelled run.
constexpr std::size_t samples_per_cancel_check = 4096;

std::array<float, 3> to_float(const Moment &m) {
  return {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2])};
}

// Samples a negative spacing apart would run time backwards: relaxation factors above 1 that
// make the magnetisation grow.
void check_spacing(const RFEvent &e) {
  if (e.samples.empty() || e.pitch >= 0)
    return;
  std::ostringstream text;
  text << "RF pulse at " << e.time << " us has a negative sample spacing: " << e.pitch << ".";
  throw std::runtime_error(text.str());
}
} // namespace

std::shared_ptr<Kernel> TimelineWalker::make_bloch_kernel(const RFEvent &e) {
  check_spacing(e);
  advance_to(e.time);
  const float free_time = static_cast<float>(current_time - state_time);
  const std::array<float, 3> free_moment = to_float(take_moment());
  reset_moments();

  const std::size_t n = e.samples.size();
  BlochEquationKernel::Samples s;
  s.rf_angle.resize(n);
  s.rf_phase.resize(n);
  s.kx.resize(n);
  s.ky.resize(n);
  s.kz.resize(n);
  for (std::size_t i = 1; i <= n; ++i) {
    if (i % samples_per_cancel_check == 0)
      check_cancelled();
    const double t = static_cast<double>(i) * e.pitch + e.time;
    consume_events_before(t);
    advance_to(t);
    const Moment k = take_moment();
    reset_moments();
    s.kx[i - 1] = static_cast<float>(k[0]);
    s.ky[i - 1] = static_cast<float>(k[1]);
    s.kz[i - 1] = static_cast<float>(k[2]);
    const std::complex<double> w = e.samples[i - 1];
    s.rf_angle[i - 1] = static_cast<float>(std::hypot(w.real(), w.imag()) * e.pitch);
    s.rf_phase[i - 1] = static_cast<float>(std::atan2(w.imag(), w.real()));
  }
  return std::make_shared<BlochEquationKernel>(free_moment, free_time, std::move(s),
                                               static_cast<float>(e.pitch));
}

} // namespace vortiq
