#include "scripting/module.hpp"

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

using namespace pybind11::literals;

// The Python form of a parametric value: a plain value or a (values, loop ids) pair.
template <class T>
using PyParam = std::variant<T, std::pair<std::vector<T>, std::vector<std::string>>>;

template <class T> Param<T> to_param(PyParam<T> &&value) {
  if (T *plain = std::get_if<0>(&value))
    return std::move(*plain);
  auto &table = std::get<1>(value);
  return ParamTable<T>{std::move(table.first), std::move(table.second)};
}

using PyFloat = PyParam<double>;
using PyInt = PyParam<std::int32_t>;
using PyFloatList = PyParam<std::vector<double>>;
using PyComplexList = PyParam<std::vector<std::complex<double>>>;
using Channels = std::optional<std::vector<std::int32_t>>;
using Labels = std::optional<std::map<std::string, PyInt>>;

// The `with` statements that are open, kept for the life of the process. Shared references keep
// the script's objects alive even if a script drops them while their statement is open.
struct RecordingContext {
  std::shared_ptr<Sequence> sequence;
  std::shared_ptr<Block> block;
  std::vector<std::shared_ptr<Loop>> loops; // innermost last
  SequenceSink sink = nullptr;
};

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

// What __exit__ prints when an exception leaves the statement: like print(exc_type, exc_value,
// traceback), without flushing.
void print_exception(const py::object &type, const py::object &value, const py::object &trace) {
  if (!type.is_none())
    py::print(type, value, trace);
}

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
  py::class_<Sequence, std::shared_ptr<Sequence>>(
      m, "Sequence", "A pulse sequence; record it in a with statement.")
      .def(py::init([](std::string name, std::string version, std::string author,
                       std::string author_email, std::string license, std::string description,
                       std::string long_description) {
             auto sequence = std::make_shared<Sequence>();
             sequence->name = std::move(name);
             sequence->version = std::move(version);
             sequence->author = std::move(author);
             sequence->author_email = std::move(author_email);
             sequence->license = std::move(license);
             sequence->description = std::move(description);
             sequence->long_description = std::move(long_description);
             return sequence;
           }),
           "name"_a, "version"_a = "", "author"_a = "", "author_email"_a = "", "license"_a = "",
           "description"_a = "", "long_description"_a = "")
      .def("__enter__",
           [](const std::shared_ptr<Sequence> &self) {
             if (context().sequence)
               fail();
             context().sequence = self;
             return *self;
           })
      .def(
          "__exit__",
          [](const std::shared_ptr<Sequence> &self, py::object type, py::object value,
             py::object trace) {
            print_exception(type, value, trace);
            if (context().sequence != self)
              throw std::runtime_error("tamsel runtime_error occurred.");
            context().sequence.reset();
            context().sink(*self);
          },
          "exc_type"_a, "exc_value"_a, "traceback"_a);
}

void define_block(py::module_ &m) {
  py::class_<Block, std::shared_ptr<Block>>(
      m, "Block", "Timed items placed together; define it in a with statement.")
      .def(py::init([](std::string id, PyFloat duration) {
             auto block = std::make_shared<Block>();
             block->id = std::move(id);
             block->duration = to_param(std::move(duration));
             return block;
           }),
           "id"_a, "duration"_a)
      .def("__enter__",
           [](const std::shared_ptr<Block> &self) {
             open_sequence();
             if (context().block)
               fail();
             context().block = self;
             return *self;
           })
      .def(
          "__exit__",
          [](const std::shared_ptr<Block> &self, py::object type, py::object value,
             py::object trace) {
            print_exception(type, value, trace);
            Sequence &sequence = open_sequence();
            if (context().block != self)
              fail();
            context().block.reset();
            sequence.blocks.push_back(*self);
          },
          "exc_type"_a, "exc_value"_a, "traceback"_a);
}

void define_loop(py::module_ &m) {
  py::class_<Loop, std::shared_ptr<Loop>>(m, "Loop", "A loop over block references and waits.")
      .def(py::init([](std::string id, std::int32_t loop_size) {
             return make_loop(std::move(id), loop_size, 0, loop_size, 1);
           }),
           "id"_a, "loop_size"_a)
      .def(py::init(&make_loop), "id"_a, "loop_size"_a, "begin"_a, "end"_a, "step"_a = 1)
      .def("__enter__",
           [](const std::shared_ptr<Loop> &self) {
             open_sequence();
             context().loops.push_back(self);
             return *self;
           })
      .def(
          "__exit__",
          [](const std::shared_ptr<Loop> &self, py::object type, py::object value,
             py::object trace) {
            print_exception(type, value, trace);
            auto &loops = context().loops;
            if (loops.empty() || loops.back() != self)
              fail();
            loops.pop_back();
            if (!loops.empty())
              loops.back()->body.push_back(LoopItem{*self});
          },
          "exc_type"_a, "exc_value"_a, "traceback"_a);
}

void define_grad(py::module_ &m) {
  py::class_<Grad>(m, "Grad", "A gradient channel: its id and x, y, z axis factors.")
      .def(py::init([](std::string id, double gx, double gy, double gz) {
             return Grad{std::move(id), gx, gy, gz};
           }),
           "id"_a, "gx_factor"_a, "gy_factor"_a, "gz_factor"_a)
      .def(
          "__call__",
          [](const Grad &self, PyFloat time, PyFloat value, PyFloat risetime) {
            open_block().items.emplace_back(GradItem{self, to_param(std::move(time)),
                                                     to_param(std::move(value)),
                                                     to_param(std::move(risetime))});
          },
          "time"_a, "value"_a, "risetime"_a = 0.0,
          "Ramps the channel to `value` at `time`, over `risetime` (0 jumps).")
      .def(
          "__call__",
          [](const Grad &self, PyFloat time, PyFloatList waveform, PyFloat pitch,
             PyFloat risetime) {
            open_block().items.emplace_back(
                GradWaveformItem{self, to_param(std::move(time)), to_param(std::move(waveform)),
                                 to_param(std::move(pitch)), to_param(std::move(risetime))});
          },
          "time"_a, "waveform"_a, "pitch"_a, "risetime"_a = 0.0,
          "Plays `waveform` as set-points `pitch` apart from `time`, each ramped over "
          "`risetime`.");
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
                                         std::move(channels)});
}

// The labels of an AD call by name; an unknown name is refused at the call, where the script's
// traceback shows it.
std::vector<std::pair<Label, ParamInt>> to_labels(Labels &&labels) {
  std::vector<std::pair<Label, ParamInt>> out;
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
  block.items.emplace_back(ADItem{to_param(std::move(time)), to_param(std::move(points)),
                                  to_param(std::move(pitch)), to_param(std::move(factor)),
                                  to_param(std::move(phase)), to_param(std::move(frequency)),
                                  std::move(channels), to_labels(std::move(labels))});
}

void define_functions(py::module_ &m) {
  m.def("Main", &start_main_loop, "The sequence's main loop (replaces an earlier one).");
  m.def("Test", &start_test_loop, "id"_a = "", "A test loop, recorded but never compiled.");
  m.def("Constant", &make_constant_loop, "id"_a, "loop_size"_a, "n"_a,
        "A loop that runs once with counter `n`, as a loop of `loop_size` for table lookups.");
  m.def("RF", &record_rf, "time"_a, "waveform"_a, "pitch"_a, "factor"_a = 1.0, "phase"_a = 0.0,
        "frequency"_a = 0.0, "channels"_a = py::none(),
        "An RF pulse: B1 samples in microtesla, `pitch` microseconds apart.");
  m.def("AD", &record_ad, "time"_a, "points"_a, "pitch"_a, "factor"_a = 1.0, "phase"_a = 0.0,
        "frequency"_a = 0.0, "channels"_a = py::none(), "labels"_a = py::none(),
        "An acquisition window of `points` samples, `pitch` microseconds apart; `labels` sets "
        "counters and flags for reconstruction, as in {\"LIN\": line}.");
  m.def(
      "BlockRef",
      [](std::string id) { open_loop().body.push_back(LoopItem{BlockRefItem{std::move(id)}}); },
      "id"_a, "Places the block with this id at the running clock.");
  m.def(
      "WaitFor",
      [](PyFloat duration) {
        open_loop().body.push_back(LoopItem{WaitForItem{to_param(std::move(duration))}});
      },
      "duration"_a, "Moves the clock by `duration` microseconds.");
  m.def(
      "WaitUntil",
      [](PyFloat time) {
        open_loop().body.push_back(LoopItem{WaitUntilItem{to_param(std::move(time))}});
      },
      "time"_a, "Moves the clock to `time` after the iteration's start, never backwards.");
}

} // namespace

void define_module(py::module_ &module, SequenceSink sink) {
  context().sink = sink;
  module.doc() = "Recording of pulse sequences for the vortiq engine.";
  define_sequence(module);
  define_block(module);
  define_loop(module);
  define_grad(module);
  define_functions(module);
  module.attr("GX") = Grad{"Gx", 1.0, 0.0, 0.0};
  module.attr("GY") = Grad{"Gy", 0.0, 1.0, 0.0};
  module.attr("GZ") = Grad{"Gz", 0.0, 0.0, 1.0};
}

} // namespace vortiq::tamsel
