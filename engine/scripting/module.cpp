#include "scripting/module.hpp"

#include "scripting/module_recording.hpp"

#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace py = pybind11;

namespace vortiq::tamsel {

namespace {

std::string frame_place(PyFrameObject *frame) {
  const int line = PyFrame_GetLineNumber(frame);
  const py::object code =
      py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(PyFrame_GetCode(frame)));
  return "\"" + py::str(code.attr("co_filename")).cast<std::string>() + "\", line " +
         std::to_string(line);
}

} // namespace

std::string script_place() {
  PyFrameObject *frame = PyEval_GetFrame(); // borrowed
  if (frame == nullptr)
    return "";
  std::string place = frame_place(frame);
  // A call from a helper module of a script the engine runs: the script's line too.
  const std::string &script = context().script;
  py::object outer = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(frame));
  for (bool innermost = true; !script.empty(); innermost = false) {
    auto *f = reinterpret_cast<PyFrameObject *>(outer.ptr());
    const py::object code =
        py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(PyFrame_GetCode(f)));
    if (py::str(code.attr("co_filename")).cast<std::string>() == script) {
      if (!innermost)
        place += " from " + frame_place(f);
      break;
    }
    PyFrameObject *back = PyFrame_GetBack(f);
    if (back == nullptr)
      break;
    outer = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(back));
  }
  return place;
}

void set_running_script(std::string path) { context().script = std::move(path); }

RecordingContext &context() {
  static RecordingContext instance;
  return instance;
}

[[noreturn]] void fail() { throw std::runtime_error("tamsel runtime error occurred."); }

Sequence &open_sequence() {
  if (!context().sequence)
    fail();
  return *context().sequence;
}

Block &open_block() {
  if (!context().block)
    fail();
  return *context().block;
}

Loop &open_loop() {
  if (context().loops.empty())
    fail();
  return *context().loops.back();
}

namespace {

using namespace pybind11::literals;

std::shared_ptr<Loop> make_loop(std::string id, std::int32_t loop_size, std::int32_t begin,
                                std::int32_t end, std::int32_t step) {
  auto loop = std::make_shared<Loop>();
  loop->id = std::move(id);
  loop->loop_size = loop_size;
  loop->begin = begin;
  loop->end = end;
  loop->step = step;
  return loop;
}

void define_sequence(py::module_ &m) {
  py::class_<Sequence, std::shared_ptr<Sequence>> cls(
      m, "Sequence", "A pulse sequence; record it in a with statement.");
  const Form init = define_init(
      cls,
      [](std::string name, std::string version, std::string author, std::string author_email,
         std::string license, std::string description, std::string long_description,
         std::optional<ScannerSystem> system) {
        auto sequence = std::make_shared<Sequence>();
        sequence->system = std::move(system);
        sequence->name = std::move(name);
        sequence->version = std::move(version);
        sequence->author = std::move(author);
        sequence->author_email = std::move(author_email);
        sequence->license = std::move(license);
        sequence->description = std::move(description);
        sequence->long_description = std::move(long_description);
        return sequence;
      },
      arg<std::string>("name"), arg<std::string>("version", ""), arg<std::string>("author", ""),
      arg<std::string>("author_email", ""), arg<std::string>("license", ""),
      arg<std::string>("description", ""), arg<std::string>("long_description", ""),
      arg<std::optional<ScannerSystem>>("system", py::none()));
  cls.def("__enter__",
          [](const std::shared_ptr<Sequence> &self) {
            if (context().sequence)
              fail();
            context().sequence = self;
            return *self;
          })
      .def(
          "__exit__",
          [](const std::shared_ptr<Sequence> &self, py::object, py::object, py::object) {
            if (context().sequence != self)
              throw std::runtime_error("tamsel runtime_error occurred.");
            context().sequence.reset();
            context().sink(*self);
          },
          "exc_type"_a, "exc_value"_a, "traceback"_a);
  explain_refused_calls(cls, "__init__", named("Sequence()"), {init}, true);
}

void define_block(py::module_ &m) {
  py::class_<Block, std::shared_ptr<Block>> cls(
      m, "Block", "Timed items placed together; define it in a with statement.");
  const Form init = define_init(
      cls,
      [](std::string id, PyFloat duration) {
        auto block = std::make_shared<Block>();
        block->id = std::move(id);
        block->duration = to_param(std::move(duration));
        return block;
      },
      arg<std::string>("id"), arg<PyFloat>("duration"));
  cls.def("__enter__",
          [](const std::shared_ptr<Block> &self) {
            open_sequence();
            if (context().block)
              fail();
            context().block = self;
            return *self;
          })
      .def(
          "__exit__",
          [](const std::shared_ptr<Block> &self, py::object, py::object, py::object) {
            Sequence &sequence = open_sequence();
            if (context().block != self)
              fail();
            context().block.reset();
            sequence.blocks.push_back(*self);
          },
          "exc_type"_a, "exc_value"_a, "traceback"_a);
  explain_refused_calls(cls, "__init__", named("Block()"), {init}, true);
}

void define_loop(py::module_ &m) {
  py::class_<Loop, std::shared_ptr<Loop>> cls(m, "Loop", "A loop over block references and waits.");
  const Form counted = define_init(
      cls,
      [](std::string id, std::int32_t loop_size) {
        return make_loop(std::move(id), loop_size, 0, loop_size, 1);
      },
      arg<std::string>("id"), arg<std::int32_t>("loop_size"));
  const Form ranged = define_init(cls, &make_loop, arg<std::string>("id"),
                                  arg<std::int32_t>("loop_size"), arg<std::int32_t>("begin"),
                                  arg<std::int32_t>("end"), arg<std::int32_t>("step", 1));
  cls.def("__enter__",
          [](const std::shared_ptr<Loop> &self) {
            open_sequence();
            context().loops.push_back(self);
            return *self;
          })
      .def(
          "__exit__",
          [](const std::shared_ptr<Loop> &self, py::object, py::object, py::object) {
            auto &loops = context().loops;
            if (loops.empty() || loops.back() != self)
              fail();
            loops.pop_back();
            if (!loops.empty())
              loops.back()->body.push_back(LoopItem{*self});
          },
          "exc_type"_a, "exc_value"_a, "traceback"_a);
  explain_refused_calls(cls, "__init__", named("Loop()"), {counted, ranged}, true);
}

void define_grad(py::module_ &m) {
  py::class_<Grad> cls(m, "Grad", "A gradient channel: its id and x, y, z axis factors.");
  const Form init = define_init(
      cls,
      [](std::string id, double gx, double gy, double gz) {
        return Grad{std::move(id), gx, gy, gz};
      },
      arg<std::string>("id"), arg<double>("gx_factor"), arg<double>("gy_factor"),
      arg<double>("gz_factor"));
  const Form set_point = define(
      cls, "__call__",
      [](const Grad &self, PyFloat time, PyFloat value, PyFloat risetime) {
        open_block().items.emplace_back(GradItem{self, to_param(std::move(time)),
                                                 to_param(std::move(value)),
                                                 to_param(std::move(risetime)), script_place()});
      },
      "Ramps the channel to `value` at `time`, over `risetime` (0 jumps).", arg<PyFloat>("time"),
      arg<PyFloat>("value"), arg<PyFloat>("risetime", 0.0));
  const Form waveform = define(
      cls, "__call__",
      [](const Grad &self, PyFloat time, PyFloatList waveform, PyFloat pitch, PyFloat risetime) {
        open_block().items.emplace_back(GradWaveformItem{
            self, to_param(std::move(time)), to_param(std::move(waveform)),
            to_param(std::move(pitch)), to_param(std::move(risetime)), script_place()});
      },
      "Plays `waveform` as set-points `pitch` apart from `time`, each ramped over `risetime`.",
      arg<PyFloat>("time"), arg<PyFloatList>("waveform"), arg<PyFloat>("pitch"),
      arg<PyFloat>("risetime", 0.0));
  explain_refused_calls(cls, "__init__", named("Grad()"), {init}, true);
  explain_refused_calls(
      cls, "__call__",
      [](py::handle self) { return "gradient \"" + self.cast<const Grad &>().id + "\""; },
      {set_point, waveform}, true);
}

std::shared_ptr<Loop> start_main_loop() {
  Sequence &sequence = open_sequence();
  sequence.main_loop = make_loop("Main", 1, 0, 1, 1);
  return sequence.main_loop;
}

std::shared_ptr<Loop> start_test_loop(const std::string &id) {
  Sequence &sequence = open_sequence();
  auto loop = make_loop("Test", 1, 0, 1, 1);
  sequence.test_loops[id] = loop;
  return loop;
}

std::shared_ptr<Loop> make_constant_loop(std::string id, std::int32_t loop_size, std::int32_t n) {
  if (n == std::numeric_limits<std::int32_t>::max()) // its end, n + 1, would not fit 32 bits
    throw std::runtime_error("tamsel runtime error occurred. Constant loop \"" + id +
                             "\" needs n below 2147483647.");
  return make_loop(std::move(id), loop_size, n, n + 1, 1);
}

void record_rf(PyFloat time, PyComplexList waveform, PyFloat pitch, PyFloat factor, PyFloat phase,
               PyFloat frequency, Channels channels) {
  open_block().items.emplace_back(RFItem{to_param(std::move(time)), to_param(std::move(waveform)),
                                         to_param(std::move(pitch)), to_param(std::move(factor)),
                                         to_param(std::move(phase)), to_param(std::move(frequency)),
                                         std::move(channels), script_place()});
}

// The labels of an AD call by name; an unknown name is refused at the call, where the script's
// traceback shows it.
std::vector<std::pair<vortiq::Label, ParamInt>> to_labels(Labels &&labels) {
  std::vector<std::pair<vortiq::Label, ParamInt>> out;
  if (!labels)
    return out;
  for (auto &[name, value] : *labels) {
    const auto label = label_named(name);
    if (!label)
      throw std::runtime_error("tamsel runtime error occurred. AD(labels=...): unknown label \"" +
                               name + "\"; the labels are " + label_names() + ".");
    out.emplace_back(*label, to_param(std::move(value)));
  }
  std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  return out;
}

void record_ad(PyFloat time, PyInt points, PyFloat pitch, PyFloat factor, PyFloat phase,
               PyFloat frequency, Channels channels, Labels labels) {
  Block &block = open_block();
  block.items.emplace_back(ADItem{
      to_param(std::move(time)), to_param(std::move(points)), to_param(std::move(pitch)),
      to_param(std::move(factor)), to_param(std::move(phase)), to_param(std::move(frequency)),
      std::move(channels), to_labels(std::move(labels)), script_place()});
}

void define_functions(py::module_ &m) {
  m.def("Main", &start_main_loop, "The sequence's main loop (replaces an earlier one).");
  struct Function {
    const char *name, *label;
    Form form;
  };
  const Function functions[] = {
      {"Test", "Test()",
       define(m, "Test", &start_test_loop, "A test loop, recorded but never compiled.",
              arg<std::string>("id", ""))},
      {"Constant", "Constant()",
       define(m, "Constant", &make_constant_loop,
              "A loop that runs once with counter `n`, as a loop of `loop_size` for table lookups.",
              arg<std::string>("id"), arg<std::int32_t>("loop_size"), arg<std::int32_t>("n"))},
      {"RF", "RF()",
       define(m, "RF", &record_rf,
              "An RF pulse: B1 samples in microtesla, `pitch` microseconds apart.",
              arg<PyFloat>("time"), arg<PyComplexList>("waveform"), arg<PyFloat>("pitch"),
              arg<PyFloat>("factor", 1.0), arg<PyFloat>("phase", 0.0),
              arg<PyFloat>("frequency", 0.0), arg<Channels>("channels", py::none()))},
      {"AD", "AD()",
       define(m, "AD", &record_ad,
              "An acquisition window of `points` samples, `pitch` microseconds apart; `labels` "
              "sets counters and flags for reconstruction, as in {\"LIN\": line}.",
              arg<PyFloat>("time"), arg<PyInt>("points"), arg<PyFloat>("pitch"),
              arg<PyFloat>("factor", 1.0), arg<PyFloat>("phase", 0.0),
              arg<PyFloat>("frequency", 0.0), arg<Channels>("channels", py::none()),
              arg<Labels>("labels", py::none()))},
      {"BlockRef", "BlockRef()",
       define(
           m, "BlockRef",
           [](std::string id) {
             open_loop().body.push_back(LoopItem{BlockRefItem{std::move(id)}});
           },
           "Places the block with this id at the running clock.", arg<std::string>("id"))},
      {"WaitFor", "WaitFor()",
       define(
           m, "WaitFor",
           [](PyFloat duration) {
             open_loop().body.push_back(LoopItem{WaitForItem{to_param(std::move(duration))}});
           },
           "Moves the clock by `duration` microseconds.", arg<PyFloat>("duration"))},
      {"WaitUntil", "WaitUntil()",
       define(
           m, "WaitUntil",
           [](PyFloat time) {
             open_loop().body.push_back(LoopItem{WaitUntilItem{to_param(std::move(time))}});
           },
           "Moves the clock to `time` after the iteration's start, never backwards.",
           arg<PyFloat>("time"))},
  };
  for (const Function &f : functions)
    explain_refused_calls(m, f.name, named(f.label), {f.form}, false);
}

} // namespace

void define_module(py::module_ &module, SequenceSink sink) {
  context().sink = sink;
  module.doc() = "Recording of pulse sequences for the vortiq engine.";
  define_system(module); // before Sequence, which takes a System
  define_sequence(module);
  define_block(module);
  define_loop(module);
  define_grad(module);
  define_trapezoid(module); // after Grad, which its record() takes
  define_functions(module);
  module.attr("GX") = Grad{"Gx", 1.0, 0.0, 0.0};
  module.attr("GY") = Grad{"Gy", 0.0, 1.0, 0.0};
  module.attr("GZ") = Grad{"Gz", 0.0, 0.0, 1.0};
}

} // namespace vortiq::tamsel
