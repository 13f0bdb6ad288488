// The package's runs: simulate and check on array phantoms and on command-file descriptions,
// the engine's solver playing without the interpreter lock, one run at a time.
#include "array_maps.hpp"
#include "bindings.hpp"

#include "common/errors.hpp"
#include "common/signal.hpp"
#include "intravoxel/intravoxel_sampling.hpp"
#include "preflight/preflight.hpp"
#include "solver/solver.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <complex>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortiq::bindings {
namespace {

using namespace pybind11::literals;
using SharedSequence = std::shared_ptr<const CompiledSequence>;

// What the package sees of a run: the engine's info lines are dropped (the package shows its
// own progress), and the progress goes to the package's callable (fraction, elapsed seconds,
// finished) at most every `interval` seconds and at the end, with the interpreter lock taken
// only for the call. A callable that raises is reported as unraisable and not called again: the
// run goes on. The run's own SIGINT handler is in place while it is called.
class ProgressRelay final : public RunObserver {
public:
  ProgressRelay(py::object callback, double interval)
      : callback_(std::move(callback)), interval_(interval) {}
  void info(InfoSource, const std::string &) override {}
  void progress(const RunProgress &p) override {
    if (callback_.is_none() || broken_ || (!p.finished && p.elapsed_seconds - last_ < interval_))
      return;
    last_ = p.elapsed_seconds;
    py::gil_scoped_acquire gil;
    try {
      callback_(p.timeline_fraction, p.elapsed_seconds, p.finished);
    } catch (py::error_already_set &error) {
      // An interrupt Python noticed during the call stops the run like Ctrl-C does.
      if (error.matches(PyExc_KeyboardInterrupt)) {
        std::raise(SIGINT);
        return;
      }
      broken_ = true;
      error.discard_as_unraisable("vortiq progress display");
    }
  }

private:
  py::object callback_;
  double interval_;
  double last_ = -1e300;
  bool broken_ = false;
};

// channels x samples, complex64: the same single-precision rounding as the signal files.
py::array_t<std::complex<float>> signal_array(const std::vector<Signal> &signals) {
  const std::size_t samples = signals.empty() ? 0 : signals.front().size();
  py::array_t<std::complex<float>> out(
      {static_cast<py::ssize_t>(signals.size()), static_cast<py::ssize_t>(samples)});
  auto *pairs = reinterpret_cast<float *>(out.mutable_data());
  for (std::size_t c = 0; c < signals.size(); ++c)
    write_single_precision_pairs(signals[c], pairs + 2 * c * samples);
  return out;
}

// One run at a time in the process: a run replaces the process's SIGINT and SIGTERM handlers
// until it ends, and two overlapping runs would put them back in the wrong order. A call from
// another thread waits; a call from the thread that runs (a progress callable that simulates
// again) would wait for itself for ever, so it is refused. Take it without the interpreter lock.
class OneRun {
public:
  OneRun() {
    if (running_here)
      throw std::runtime_error("vortiq.simulate or vortiq.check was called during a "
                               "simulation on the same thread (from its progress callable?): "
                               "one run must end before the next starts there.");
    lock_ = std::unique_lock<std::mutex>(mutex());
    running_here = true;
  }
  ~OneRun() { running_here = false; }
  OneRun(const OneRun &) = delete;
  OneRun &operator=(const OneRun &) = delete;

private:
  static std::mutex &mutex() {
    static std::mutex running;
    return running;
  }
  static thread_local bool running_here;
  std::unique_lock<std::mutex> lock_;
};
thread_local bool OneRun::running_here = false;

// Builds the solver (reading or converting every map) and plays the sequence, without the
// interpreter lock, on `threads` threads (None: all cores). Returns the signal and, for a run
// that ended early, (message, samples held, samples expected): the package raises RunFailed
// carrying the partial signal. Interrupted passes through.
template <class Build>
py::tuple run_simulation(Build build, const SharedSequence &sequence, std::optional<int> threads,
                         const py::object &progress, double interval) {
  if (threads && *threads < 1)
    throw py::value_error("threads: expected a positive count or None, got " +
                          std::to_string(*threads) + ".");
  ProgressRelay relay(progress, interval);
  std::unique_ptr<Solver> solver;
  std::optional<RunFailed> failure;
  {
    py::gil_scoped_release nogil;
    const OneRun one_run;
    solver = std::make_unique<Solver>(build(), sequence);
    try {
      solver->run({.threads = threads.value_or(0)}, relay);
    } catch (const RunFailed &e) {
      failure = e;
    }
  }
  py::object ended_early = py::none();
  if (failure)
    ended_early = py::make_tuple(std::string(failure->what()), failure->samples_held,
                                 failure->samples_expected);
  return py::make_tuple(signal_array(solver->signals()), ended_early);
}

// The preflight report as the package's check() takes it: (kind, topic, text, details) per
// finding, the reason the run cannot be checked (or None), and the report's lines. The check
// plays the sequence's first events to measure the kernels' rate, so it runs like a
// simulation: without the interpreter lock, one at a time.
py::tuple check_report(const Phantom &geometry, const MapSource &maps, bool maps_are_files,
                       const SharedSequence &sequence, std::optional<double> max_gradient,
                       std::optional<double> max_slew) {
  PreflightReport report;
  {
    py::gil_scoped_release nogil;
    const OneRun one_run;
    report = preflight_check(
        {geometry, maps, maps_are_files, sequence.get(), SystemLimits{max_gradient, max_slew}});
  }
  static const char *const kinds[] = {"fact", "note", "problem"};
  py::list findings;
  for (const Finding &f : report.findings)
    findings.append(py::make_tuple(kinds[static_cast<int>(f.kind)], f.topic, f.text, f.details));
  return py::make_tuple(findings, report.unfit ? py::object(py::str(*report.unfit)) : py::none(),
                        report_text(report, ""));
}

} // namespace

void define_runs(py::module_ &m) {
  m.def(
      "simulate_arrays",
      [](std::array<std::int32_t, 3> dim, const Subvoxels &subvoxels, std::array<double, 3> fov,
         std::int32_t isochromats_per_voxel, const py::dict &real, const py::object &transmit,
         const py::list &receive, const std::shared_ptr<RigidMotion> &motion,
         const std::shared_ptr<CompiledSequence> &sequence, std::optional<int> threads,
         const py::object &progress, double interval, std::uint64_t seed) {
        const ArrayMaps maps(real, transmit, receive, motion);
        Phantom described = geometry(dim, subvoxels, fov, isochromats_per_voxel);
        described.seed = seed;
        const Phantom grid = sampled_phantom(described, intravoxel_sampling(described, *sequence));
        return run_simulation([&] { return build_isochromat_set(grid, maps); }, sequence, threads,
                              progress, interval);
      },
      "dim"_a, "subvoxels"_a, "fov"_a, "isochromats_per_voxel"_a, "real"_a, "transmit"_a,
      "receive"_a, "motion"_a, "sequence"_a, "threads"_a, "progress"_a, "interval"_a,
      "seed"_a = 0);

  m.def(
      "simulate_description",
      [](const Phantom &described, const std::shared_ptr<CompiledSequence> &sequence,
         std::optional<int> threads, const py::object &progress, double interval) {
        const Phantom phantom =
            sampled_phantom(described, intravoxel_sampling(described, *sequence));
        return run_simulation([&] { return build_isochromat_set(phantom); }, sequence, threads,
                              progress, interval);
      },
      "phantom"_a, "sequence"_a, "threads"_a, "progress"_a, "interval"_a);

  m.def(
      "check_arrays",
      [](std::array<std::int32_t, 3> dim, const Subvoxels &subvoxels, std::array<double, 3> fov,
         std::int32_t isochromats_per_voxel, const py::dict &real, const py::object &transmit,
         const py::list &receive, const std::shared_ptr<RigidMotion> &motion,
         const std::shared_ptr<CompiledSequence> &sequence, std::optional<double> max_gradient,
         std::optional<double> max_slew, std::uint64_t seed) {
        const ArrayMaps maps(real, transmit, receive, motion);
        Phantom described = geometry(dim, subvoxels, fov, isochromats_per_voxel);
        described.seed = seed;
        return check_report(described, maps, false, sequence, max_gradient, max_slew);
      },
      "dim"_a, "subvoxels"_a, "fov"_a, "isochromats_per_voxel"_a, "real"_a, "transmit"_a,
      "receive"_a, "motion"_a, "sequence"_a, "max_gradient"_a, "max_slew"_a, "seed"_a = 0);
  m.def(
      "check_description",
      [](const Phantom &phantom, const std::shared_ptr<CompiledSequence> &sequence,
         std::optional<double> max_gradient, std::optional<double> max_slew) {
        return check_report(phantom, *file_map_source(phantom), true, sequence, max_gradient,
                            max_slew);
      },
      "phantom"_a, "sequence"_a, "max_gradient"_a, "max_slew"_a);
}

} // namespace vortiq::bindings
