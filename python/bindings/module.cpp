// The `vortiq._core` extension: thin bindings over the engine libraries for the `vortiq`
// package. Phantoms come from numpy arrays or from a command file, sequences from the `tamsel`
// module recording in this very runtime, and a simulation runs the engine's own solver with the
// interpreter lock released.

#include "scripting/module.hpp"
#include "cli/phantom_commands.hpp"
#include "common/errors.hpp"
#include "common/signal.hpp"
#include "intravoxel/intravoxel_sampling.hpp"
#include "phantom/isochromat_set.hpp"
#include "phantom/phantom.hpp"
#include "preflight/preflight.hpp"
#include "pulseq/pulseq_sequence.hpp"
#include "scripting/compiler.hpp"
#include "solver/solver.hpp"
#include "timeline/compiled_sequence.hpp"
#include "waveforms.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <complex>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <omp.h>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace vortiq {
namespace {

// --- sequences ------------------------------------------------------------------------------

// The sequence the last `with tamsel.Sequence(...)` statement of this runtime handed over.
tamsel::CompletedSequence &recorded() {
  static tamsel::CompletedSequence holder;
  return holder;
}

void receive_sequence(const tamsel::Sequence &sequence) { recorded().receive(sequence); }

using SharedSequence = std::shared_ptr<const CompiledSequence>;

SharedSequence compile_recorded(const std::string &file_name) {
  if (recorded().received == 0)
    throw std::runtime_error("No sequence has been recorded: record one in a with statement on "
                             "tamsel.Sequence first.");
  auto sequence = std::make_shared<CompiledSequence>();
  sequence->file_name = file_name;
  compile_sequence(recorded().sequence, *sequence);
  return sequence;
}

// --- phantoms from arrays -------------------------------------------------------------------

// One map as the package hands it over: a C-contiguous, native-order numpy array whose element
// type is one the raw reader knows. The array is referenced, not copied; the builder converts it
// when it asks for the map.
struct ArrayMap {
  py::array array;
  DataType type = DataType::float32;
  const unsigned char *data = nullptr;
  std::size_t size = 0;
};

DataType data_type_of(const py::dtype &dtype, const std::string &name) {
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  if (kind == 'i' && (size == 1 || size == 2 || size == 4 || size == 8))
    return size == 1   ? DataType::int8
           : size == 2 ? DataType::int16
           : size == 4 ? DataType::int32
                       : DataType::int64;
  if (kind == 'u' && (size == 1 || size == 2 || size == 4 || size == 8))
    return size == 1   ? DataType::uint8
           : size == 2 ? DataType::uint16
           : size == 4 ? DataType::uint32
                       : DataType::uint64;
  if (kind == 'f' && (size == 4 || size == 8))
    return size == 4 ? DataType::float32 : DataType::float64;
  if (kind == 'c' && (size == 8 || size == 16))
    return size == 8 ? DataType::complex64 : DataType::complex128;
  throw py::value_error(name + ": unsupported element type " + py::repr(dtype).cast<std::string>() +
                        ".");
}

std::optional<ArrayMap> array_map(const py::object &value, const std::string &name) {
  if (value.is_none())
    return std::nullopt;
  if (!py::isinstance<py::array>(value))
    throw py::value_error(name + ": expected a numpy array.");
  py::array array = py::reinterpret_borrow<py::array>(value);
  if (!(array.flags() & py::array::c_style) || !array.dtype().attr("isnative").cast<bool>())
    throw py::value_error(name + ": expected a C-contiguous numpy array in native byte order.");
  ArrayMap map;
  map.type = data_type_of(array.dtype(), name);
  map.data = static_cast<const unsigned char *>(array.data());
  map.size = static_cast<std::size_t>(array.size());
  map.array = std::move(array);
  return map;
}

// The package's arrays as the builder's map source. Safe without the interpreter lock: it only
// reads the buffers of arrays it holds references to.
class ArrayMaps final : public MapSource {
public:
  ArrayMaps(const py::dict &real, const py::object &transmit, const py::list &receive) {
    const char *names[] = {"pd", "t1", "t2", "t2star", "b0", "gx", "gy", "gz"};
    for (int q = 0; q < 8; ++q)
      real_[q] =
          array_map(real.contains(names[q]) ? py::object(real[names[q]]) : py::none(), names[q]);
    transmit_ = array_map(transmit, "b1_plus");
    for (std::size_t c = 0; c < receive.size(); ++c)
      receive_.push_back(array_map(receive[c], "b1_minus[" + std::to_string(c) + "]"));
  }

  RealMap real_map(RealQuantity quantity, std::size_t n,
                   const std::function<RealMap()> &make_default) const override {
    const std::optional<ArrayMap> &map = real_[static_cast<int>(quantity)];
    if (!map)
      return make_default(); // pd, t1 and t2 were required before any map was asked for
    if (is_complex(map->type))
      throw std::runtime_error("A real map was given a complex array.");
    return convert_map(checked(*map, n), map->type, n, 1.0, 0.0);
  }
  bool has_map(RealQuantity quantity) const override {
    return real_[static_cast<int>(quantity)].has_value();
  }
  ComplexMap transmit_map(std::size_t n, MapPair fill) const override {
    return pair_map(transmit_, n, fill);
  }
  std::size_t receive_channels() const override { return receive_.size(); }
  void require_tissue_maps() const override {
    for (int q = 0; q < 3; ++q)
      if (!real_[q])
        throw std::runtime_error("The phantom has no pd, t1 or t2 map.");
  }
  ComplexMap receive_map(std::size_t channel, std::size_t n, MapPair fill) const override {
    return pair_map(receive_.at(channel), n, fill);
  }

private:
  // A map shorter or longer than the grid would be read out of bounds or misplaced.
  static const unsigned char *checked(const ArrayMap &map, std::size_t n) {
    if (map.size != n)
      throw std::runtime_error("A phantom map holds " + std::to_string(map.size) +
                               " values, the grid " + std::to_string(n) + ".");
    return map.data;
  }
  static ComplexMap pair_map(const std::optional<ArrayMap> &map, std::size_t n, MapPair fill) {
    if (!map)
      return ComplexMap(n, fill);
    return convert_complex_map(checked(*map, n), map->type, n, 1.0, 0.0);
  }

  std::optional<ArrayMap> real_[8]; // in the order of RealQuantity
  std::optional<ArrayMap> transmit_;
  std::vector<std::optional<ArrayMap>> receive_;
};

// The sub-voxels of an array phantom: three counts, or auto with its samples per turn.
struct Subvoxels {
  std::array<std::int32_t, 3> counts{1, 1, 1};
  bool automatic = false;
  std::int32_t samples_per_turn = default_samples_per_turn;
};

Phantom geometry(const std::array<std::int32_t, 3> &dim, const Subvoxels &subvoxels,
                 const std::array<double, 3> &fov, std::int32_t isochromats_per_voxel) {
  Phantom phantom;
  phantom.dim = {dim[0], dim[1], dim[2]};
  phantom.subvoxel_dim = {subvoxels.counts[0], subvoxels.counts[1], subvoxels.counts[2]};
  phantom.subvoxel_auto = subvoxels.automatic;
  phantom.intravoxel_samples_per_turn = subvoxels.samples_per_turn;
  phantom.actual_dim = {fov[0], fov[1], fov[2]};
  phantom.isochromats_per_voxel = isochromats_per_voxel;
  return phantom;
}

// What a run of the phantom with the sequence samples inside a voxel, for the package.
py::dict sampling_dict(const Phantom &phantom, const CompiledSequence &sequence) {
  const IntravoxelSampling s = intravoxel_sampling(phantom, sequence);
  const auto triple = [](const Int3 &v) { return py::make_tuple(v.x, v.y, v.z); };
  std::string undersampled;
  for (int a = 0; a < 3; ++a)
    if (s.undersampled & (1u << a))
      undersampled += "xyz"[a];
  return py::dict("turns_per_voxel"_a =
                      py::make_tuple(s.twist.turns[0], s.twist.turns[1], s.twist.turns[2]),
                  "samples_per_turn"_a = s.samples_per_turn, "auto"_a = triple(s.chosen),
                  "used"_a = triple(s.used), "undersampled"_a = undersampled,
                  "notice"_a = sampling_notice(phantom, s));
}

// --- simulation -----------------------------------------------------------------------------

// Discards the engine's "info" lines: the package shows its own progress.
class NullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// Calls the package's progress callable (fraction, elapsed seconds, finished) at most every
// `interval` seconds and at the end, taking the interpreter lock only for the call. A callable
// that raises is reported as unraisable and not called again: the run goes on. The run's own
// SIGINT handler is in place while it is called.
class ProgressRelay {
public:
  ProgressRelay(py::object callback, double interval)
      : callback_(std::move(callback)), interval_(interval) {}
  ProgressListener listener() {
    if (callback_.is_none())
      return {};
    return [this](const RunProgress &p) {
      if (broken_ || (!p.finished && p.elapsed_seconds - last_ < interval_))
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
    };
  }

private:
  py::object callback_;
  double interval_;
  double last_ = -1e300;
  bool broken_ = false;
};

// The OpenMP team size of the kernels for one run, the caller's setting restored afterwards.
class ThreadCount {
public:
  explicit ThreadCount(std::optional<int> threads) : saved_(omp_get_max_threads()) {
    if (threads) {
      if (*threads < 1)
        throw py::value_error("threads: expected a positive count or None, got " +
                              std::to_string(*threads) + ".");
      omp_set_num_threads(*threads);
    }
  }
  ~ThreadCount() { omp_set_num_threads(saved_); }
  ThreadCount(const ThreadCount &) = delete;
  ThreadCount &operator=(const ThreadCount &) = delete;

private:
  int saved_;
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
// until it ends, and two overlapping runs would put them back in the wrong order.
std::mutex &one_run() {
  static std::mutex running;
  return running;
}

struct RunResult {
  std::unique_ptr<Solver> solver;
  std::optional<RunFailed> failure;
};

// Builds the solver (reading or converting every map) and plays the sequence, without the
// interpreter lock. Interrupted passes through; a failed run keeps its partial signal.
template <class Build>
py::array_t<std::complex<float>> run_simulation(Build build, const SharedSequence &sequence,
                                                std::optional<int> threads,
                                                const py::object &progress, double interval) {
  ThreadCount team(threads);
  ProgressRelay relay(progress, interval);
  const ProgressListener listener = relay.listener();
  RunResult result;
  {
    py::gil_scoped_release nogil;
    const std::lock_guard<std::mutex> running(one_run());
    result.solver = std::make_unique<Solver>(build(), sequence);
    NullBuffer null_buffer;
    std::ostream discard(&null_buffer);
    try {
      result.solver->run(discard, listener);
    } catch (const RunFailed &failure) {
      result.failure = failure;
    }
  }
  if (result.failure)
    throw std::runtime_error(std::string(result.failure->what()) +
                             "\nThe simulation ended early: the signal holds " +
                             std::to_string(result.failure->samples_held) + " of the " +
                             std::to_string(result.failure->samples_expected) +
                             " expected samples per receive channel.");
  return signal_array(result.solver->signals());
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
    const std::lock_guard<std::mutex> running(one_run());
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
} // namespace vortiq

PYBIND11_MODULE(_core, m) {
  using namespace vortiq;
  m.doc() = "Bindings of the vortiq engine; use the vortiq package instead.";

  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error)
        std::rethrow_exception(error);
    } catch (const Interrupted &) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  });

  py::module_ tamsel = m.def_submodule("tamsel");
  tamsel::define_module(tamsel, &receive_sequence);

  py::class_<CompiledSequence, std::shared_ptr<CompiledSequence>>(m, "CompiledSequence")
      .def_readonly("file_name", &CompiledSequence::file_name)
      .def_readonly("name", &CompiledSequence::name)
      .def_readonly("version", &CompiledSequence::version)
      .def_readonly("author", &CompiledSequence::author)
      .def_readonly("license", &CompiledSequence::license)
      .def_readonly("clock", &CompiledSequence::clock)
      .def_property_readonly("acquisition_samples", &CompiledSequence::acquisition_samples)
      .def_property_readonly("event_count",
                             [](const CompiledSequence &s) { return s.events.size(); });
  define_waveform_bindings(m);

  m.def(
      "compile_recorded",
      [](const std::string &file_name) {
        return std::const_pointer_cast<CompiledSequence>(compile_recorded(file_name));
      },
      "file_name"_a);

  py::class_<Phantom>(m, "PhantomDescription")
      .def_property_readonly(
          "dim", [](const Phantom &p) { return py::make_tuple(p.dim.x, p.dim.y, p.dim.z); })
      .def_property_readonly("subvoxel_dim",
                             [](const Phantom &p) -> py::object {
                               if (p.subvoxel_auto)
                                 return py::str("auto");
                               return py::make_tuple(p.subvoxel_dim.x, p.subvoxel_dim.y,
                                                     p.subvoxel_dim.z);
                             })
      .def_readonly("intravoxel_samples_per_turn", &Phantom::intravoxel_samples_per_turn)
      .def_property_readonly("actual_dim",
                             [](const Phantom &p) {
                               return py::make_tuple(p.actual_dim.x, p.actual_dim.y,
                                                     p.actual_dim.z);
                             })
      .def_property_readonly("receive_channels", [](const Phantom &p) { return p.b1_minus.size(); })
      .def("describe", [](const Phantom &p) { return describe(p); });

  m.def(
      "compile_pulseq",
      [](const std::string &path) {
        return std::make_shared<CompiledSequence>(compile_pulseq_sequence(path));
      },
      "path"_a);
  m.def("recorded_count", [] { return recorded().received; });
  m.def("read_phantom_commands", &read_phantom_commands, "path"_a);

  py::class_<Subvoxels>(m, "Subvoxels")
      .def(py::init([](std::array<std::int32_t, 3> counts, bool automatic,
                       std::int32_t samples_per_turn) {
             return Subvoxels{counts, automatic, samples_per_turn};
           }),
           "counts"_a, "automatic"_a, "samples_per_turn"_a);

  m.def(
      "simulate_arrays",
      [](std::array<std::int32_t, 3> dim, const Subvoxels &subvoxels, std::array<double, 3> fov,
         std::int32_t isochromats_per_voxel, const py::dict &real, const py::object &transmit,
         const py::list &receive, const std::shared_ptr<CompiledSequence> &sequence,
         std::optional<int> threads, const py::object &progress, double interval) {
        const ArrayMaps maps(real, transmit, receive);
        const Phantom described = geometry(dim, subvoxels, fov, isochromats_per_voxel);
        const Phantom grid = sampled_phantom(described, intravoxel_sampling(described, *sequence));
        return run_simulation([&] { return build_isochromat_set(grid, maps); }, sequence, threads,
                              progress, interval);
      },
      "dim"_a, "subvoxels"_a, "fov"_a, "isochromats_per_voxel"_a, "real"_a, "transmit"_a,
      "receive"_a, "sequence"_a, "threads"_a, "progress"_a, "interval"_a);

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
      "sampling_of_arrays",
      [](std::array<std::int32_t, 3> dim, const Subvoxels &subvoxels, std::array<double, 3> fov,
         const CompiledSequence &sequence) {
        return sampling_dict(geometry(dim, subvoxels, fov, 1), sequence);
      },
      "dim"_a, "subvoxels"_a, "fov"_a, "sequence"_a);
  m.def("sampling_of_description", &sampling_dict, "phantom"_a, "sequence"_a);
  m.def(
      "check_arrays",
      [](std::array<std::int32_t, 3> dim, const Subvoxels &subvoxels, std::array<double, 3> fov,
         std::int32_t isochromats_per_voxel, const py::dict &real, const py::object &transmit,
         const py::list &receive, const std::shared_ptr<CompiledSequence> &sequence,
         std::optional<double> max_gradient, std::optional<double> max_slew) {
        const ArrayMaps maps(real, transmit, receive);
        return check_report(geometry(dim, subvoxels, fov, isochromats_per_voxel), maps, false,
                            sequence, max_gradient, max_slew);
      },
      "dim"_a, "subvoxels"_a, "fov"_a, "isochromats_per_voxel"_a, "real"_a, "transmit"_a,
      "receive"_a, "sequence"_a, "max_gradient"_a, "max_slew"_a);
  m.def(
      "check_description",
      [](const Phantom &phantom, const std::shared_ptr<CompiledSequence> &sequence,
         std::optional<double> max_gradient, std::optional<double> max_slew) {
        return check_report(phantom, *file_map_source(phantom), true, sequence, max_gradient,
                            max_slew);
      },
      "phantom"_a, "sequence"_a, "max_gradient"_a, "max_slew"_a);
}
