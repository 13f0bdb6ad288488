// The walker's RF set-up: free interval and per-sample gradient moments, nutation angles
// and phases of one RF event, all in double precision and rounded to float once when stored.
#include "solver/bloch_kernel.hpp"
#include "solver/move_kernel.hpp"
#include "solver/timeline_walker.hpp"

#include <cmath>
#include <optional>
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

// What a moving phantom's frame gives one pulse: the body-frame moments of the free interval
// and of every sample, their first moments about the kernel's state time (flow) and their common
// phases (rigid translation).
class PulseMotion {
public:
  PulseMotion(const MovingFrame &frame, bool flows, std::size_t samples, double reference)
      : frame_(frame), reference_(reference) {
    motion_.flows = flows;
    // A flowing body's kernel adds the common phase too (zeros without a translation).
    motion_.common_phase = flows || frame.translates();
    if (motion_.common_phase)
      motion_.common.resize(samples);
    if (flows)
      for (AlignedVector<float> *k : {&motion_.k1x, &motion_.k1y, &motion_.k1z})
        k->resize(samples);
  }
  // The free interval [reference, t]: its body-frame moment.
  Moment free(double t) {
    const FrameIntegrals f = frame_.integrate(reference_, t, reference_);
    motion_.free_common = static_cast<float>(f.common);
    motion_.free_first_moment = to_float(f.first_moment);
    return f.moment;
  }
  // Sample i over [a, b]: its body-frame moment.
  Moment sample(std::size_t i, double a, double b) {
    const FrameIntegrals f = frame_.integrate(a, b, reference_);
    if (motion_.common_phase)
      motion_.common[i] = static_cast<float>(f.common);
    if (motion_.flows) {
      motion_.k1x[i] = static_cast<float>(f.first_moment[0]);
      motion_.k1y[i] = static_cast<float>(f.first_moment[1]);
      motion_.k1z[i] = static_cast<float>(f.first_moment[2]);
    }
    return f.moment;
  }
  BlochEquationKernel::Motion take() { return std::move(motion_); }

private:
  const MovingFrame &frame_;
  double reference_;
  BlochEquationKernel::Motion motion_;
};
} // namespace

std::shared_ptr<Kernel> TimelineWalker::make_bloch_kernel(const RFEvent &e,
                                                          const RandomStep &step) {
  check_spacing(e);
  const std::size_t n = e.samples.size();
  const double reference = state_time;
  std::optional<PulseMotion> moving;
  if (frame)
    moving.emplace(*frame, flows, n, reference);
  advance_to(e.time);
  const float free_time = static_cast<float>(current_time - state_time);
  const std::array<float, 3> free_moment =
      to_float(moving ? moving->free(current_time) : take_moment());
  reset_moments();

  BlochEquationKernel::Samples s;
  s.rf_angle.resize(n);
  s.rf_phase.resize(n);
  s.kx.resize(n);
  s.ky.resize(n);
  s.kz.resize(n);
  for (std::size_t i = 1; i <= n; ++i) {
    if (i % samples_per_cancel_check == 0)
      check_cancelled();
    const double start = current_time;
    const double t = static_cast<double>(i) * e.pitch + e.time;
    consume_events_before(t);
    advance_to(t);
    const Moment k = moving ? moving->sample(i - 1, start, t) : take_moment();
    reset_moments();
    s.kx[i - 1] = static_cast<float>(k[0]);
    s.ky[i - 1] = static_cast<float>(k[1]);
    s.kz[i - 1] = static_cast<float>(k[2]);
    const std::complex<double> w = e.samples[i - 1];
    s.rf_angle[i - 1] = static_cast<float>(std::hypot(w.real(), w.imag()) * e.pitch);
    s.rf_phase[i - 1] = static_cast<float>(std::atan2(w.imag(), w.real()));
  }
  if (flows || step.time > 0.0) {
    auto move = std::make_shared<MoveKernel>(current_time - reference, step);
    move->end_time = current_time;
    pending.push_back(std::move(move));
  }
  return std::make_shared<BlochEquationKernel>(
      free_moment, free_time, std::move(s), static_cast<float>(e.pitch),
      moving ? moving->take() : BlochEquationKernel::Motion{});
}

} // namespace vortiq
