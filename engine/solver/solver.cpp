#include "solver/solver_impl.hpp"

#include "common/errors.hpp"
#include "common/stop_signal.hpp"
#include "solver/run_loop.hpp"

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>

namespace vortiq {

namespace {
using Clock = RunClock;

std::string failure_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc &) {
    return "Out of memory during the simulation.";
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "Unknown failure during the simulation.";
  }
}

Signal reserved_signal(std::uint64_t samples) {
  Signal signal;
  try {
    signal.reserve(static_cast<std::size_t>(samples));
  } catch (const std::exception &) {
    throw std::runtime_error("Not enough memory for the signals: " + std::to_string(samples) +
                             " samples per receive channel.");
  }
  return signal;
}

} // namespace

IsochromatView isochromat_view(IsochromatSet &set, std::size_t first, std::size_t count) {
  IsochromatView v;
  v.count = count;
  v.m0 = set.m0.data() + first;
  v.t1_rate = set.t1_rate.data() + first;
  v.t2_rate = set.t2_rate.data() + first;
  v.b0 = set.b0.data() + first;
  v.gx = set.gx.data() + first;
  v.gy = set.gy.data() + first;
  v.gz = set.gz.data() + first;
  v.b1_plus_phase = set.b1_plus_phase.data() + first;
  v.b1_plus_gain = set.b1_plus_gain.data() + first;
  v.mx = set.mx.data() + first;
  v.my = set.my.data() + first;
  v.mz = set.mz.data() + first;
  IsochromatMotion &motion = set.motion;
  if (motion.flows()) {
    v.vx = motion.vx.data() + first;
    v.vy = motion.vy.data() + first;
    v.vz = motion.vz.data() + first;
  }
  if (motion.moves_alone()) {
    MovingView &m = v.moving;
    m.count = count;
    m.first = motion.first + first;
    m.x = motion.x.data() + first;
    m.y = motion.y.data() + first;
    m.z = motion.z.data() + first;
    m.gx = set.gx.data() + first;
    m.gy = set.gy.data() + first;
    m.gz = set.gz.data() + first;
    m.vx = v.vx;
    m.vy = v.vy;
    m.vz = v.vz;
    for (std::size_t c = 0; c < motion.diffusion.size(); ++c)
      m.diffusion.l[c] = motion.diffusion[c].data() + first;
    m.diffusion.seed = motion.seed;
    m.m0 = v.m0;
    m.mx = v.mx;
    m.my = v.my;
    m.mz = v.mz;
    m.box = motion.box;
  }
  return v;
}

IsochromatView isochromat_view(IsochromatSet &set) { return isochromat_view(set, 0, set.size()); }

std::vector<ReceiveView> receive_views(const IsochromatSet &set) {
  std::vector<ReceiveView> views;
  views.reserve(set.b1_minus.size());
  for (const ReceiveChannel &channel : set.b1_minus)
    views.push_back({channel.phase.data(), channel.gain.data()});
  return views;
}

Solver::Impl::Impl(IsochromatSet isochromats, std::shared_ptr<const CompiledSequence> seq)
    : set(std::move(isochromats)), sequence(std::move(seq)) {
  const std::uint64_t total = sequence->acquisition_samples();
  signals.reserve(set.b1_minus.size());
  for (std::size_t c = 0; c < set.b1_minus.size(); ++c)
    signals.push_back(reserved_signal(total));
}

namespace {
// How a run ends: Interrupted when its stop flag was set, RunFailed (keeping the samples held)
// after a failure, null when it played to its end.
std::exception_ptr run_outcome(int stop_signal, std::exception_ptr failure,
                               const std::vector<Signal> &signals, std::uint64_t expected) {
  if (stop_signal != 0)
    return std::make_exception_ptr(Interrupted(
        std::string("Simulation interrupted by ") + signal_name(stop_signal) + ".", stop_signal));
  if (failure)
    return std::make_exception_ptr(RunFailed(
        failure_message(failure), signals.empty() ? 0 : signals.front().size(), expected));
  return nullptr;
}
} // namespace

void Solver::Impl::run(const RunOptions &options, RunObserver &observer, const SharedRun *shared) {
  StopSignalScope stop_signals;
  const StopView stop{options.stop ? options.stop : StopSignalScope::flag()};
  statistics = {};
  const Clock::time_point start = Clock::now();
  observer.info(InfoSource::run,
                "number of isochromats: " +
                    std::to_string(shared ? shared->total_isochromats : set.size()));
  observer.info(InfoSource::run, "simulation started.");
  RunLoop loop(*this, options, observer, stop, start);
  const std::exception_ptr failure = loop.play();
  statistics.run_seconds = seconds_between(start, Clock::now());
  const std::exception_ptr outcome =
      run_outcome(stop.signal(), failure, signals, sequence->acquisition_samples());
  try {
    if (shared)
      shared->join(signals, outcome);
    else if (outcome)
      std::rethrow_exception(outcome);
  } catch (const Interrupted &) {
    stop_signals.restore();
    throw;
  }
  // A shared run's time includes the wait for the other shares and the summing.
  const Clock::time_point end = Clock::now();
  RunProgress report = loop.report();
  report.timeline_fraction = 1.0;
  report.elapsed_seconds = statistics.run_seconds;
  report.finished = true;
  observer.progress(report);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  observer.info(InfoSource::run, "simulation finished.");
  observer.info(InfoSource::run, "time: " + std::to_string(elapsed / 1000000) + "msec");
}

void InfoKernel::run(RunContext &context) const {
  context.observer.info(InfoSource::sequence, text_);
}

namespace {
std::shared_ptr<const CompiledSequence> required(std::shared_ptr<const CompiledSequence> s) {
  if (!s)
    throw std::runtime_error("A simulation needs a sequence: none was given.");
  return s;
}
} // namespace

Solver::Solver(const Phantom &phantom, std::shared_ptr<const CompiledSequence> sequence,
               const IsochromatShare &share, MapDigests *digests) {
  sequence = required(std::move(sequence));
  // Reading large maps takes a while: an interrupt then ends the build like a run.
  StopSignalScope stop_signals;
  IsochromatSet set = build_isochromat_set(
      phantom, share, [] { stop_if_requested("Simulation"); }, digests);
  stop_if_requested("Simulation");
  impl_ = std::make_shared<Impl>(std::move(set), std::move(sequence));
}

Solver::Solver(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence)
    : impl_(std::make_shared<Impl>(std::move(set), required(std::move(sequence)))) {}

void Solver::run(const RunOptions &options, RunObserver &observer, const SharedRun *shared) {
  impl_->run(options, observer, shared);
}
const std::vector<Signal> &Solver::signals() const { return impl_->signals; }
const std::shared_ptr<const CompiledSequence> &Solver::sequence() const { return impl_->sequence; }
std::uint64_t Solver::expected_samples() const { return impl_->sequence->acquisition_samples(); }
std::size_t Solver::isochromat_count() const { return impl_->set.size(); }
const RunStatistics &Solver::statistics() const { return impl_->statistics; }

} // namespace vortiq
