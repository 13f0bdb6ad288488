#pragma once
// What the calls of the `tamsel` module share: the Python forms of parametric values and of the
// other arguments (declared once, for the binding and for the message of a refused call), where
// the script is when it calls, and the recording context of its open `with` statements.

#include "scripting/call_arguments.hpp"
#include "scripting/module.hpp"

#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vortiq::tamsel {

// Where the script is now: "\"seq.py\", line 12", from the Python frame that made the call, and
// for a call from a helper module of the script the engine runs, the script's line too:
// "\"blocks.py\", line 60 from \"seq.py\", line 12" (empty when no Python code runs, as in the
// engine's own tests).
std::string script_place();

// The Python form of a parametric value: a plain value or a (values, loop ids) pair.
template <class T>
using PyParam = std::variant<T, std::pair<std::vector<T>, std::vector<std::string>>>;

// A table remembers where the script recorded it: a loop id it names is only looked up when
// the sequence compiles, and the message then says which table it was.
template <class T> Param<T> to_param(PyParam<T> &&value) {
  if (T *plain = std::get_if<0>(&value))
    return std::move(*plain);
  auto &table = std::get<1>(value);
  return ParamTable<T>{std::move(table.first), std::move(table.second), script_place()};
}

using PyFloat = PyParam<double>;
using PyInt = PyParam<std::int32_t>;
using PyFloatList = PyParam<std::vector<double>>;
using PyComplexList = PyParam<std::vector<std::complex<double>>>;
using Channels = std::optional<std::vector<std::int32_t>>;
using Labels = std::optional<std::map<std::string, PyInt>>;

template <> struct Needs<std::string> { static constexpr const char *text = "a string"; };
template <> struct Needs<std::int32_t> { static constexpr const char *text = "an integer"; };
template <> struct Needs<double> { static constexpr const char *text = "a number"; };
template <> struct Needs<PyFloat> {
  static constexpr const char *text = "a number or a table ([numbers], [loop ids])";
};
template <> struct Needs<PyInt> {
  static constexpr const char *text = "an integer or a table ([integers], [loop ids])";
};
template <> struct Needs<PyFloatList> {
  static constexpr const char *text =
      "a list of numbers or a table ([lists of numbers], [loop ids])";
};
template <> struct Needs<PyComplexList> {
  static constexpr const char *text =
      "a list of complex numbers or a table ([lists of complex numbers], [loop ids])";
};
template <> struct Needs<Channels> {
  static constexpr const char *text = "None or a list of integers";
};
template <> struct Needs<Labels> {
  static constexpr const char *text =
      "None or a dictionary from label names to integers or tables ([integers], [loop ids])";
};
template <> struct Needs<std::optional<ScannerSystem>> {
  static constexpr const char *text = "None or a tamsel.System";
};
template <> struct Needs<std::optional<double>> {
  static constexpr const char *text = "None or a number";
};
template <> struct Needs<pybind11::object> { static constexpr const char *text = "any value"; };

// The `with` statements that are open, kept for the life of the process. Shared references keep
// the script's objects alive even if a script drops them while their statement is open.
struct RecordingContext {
  std::shared_ptr<Sequence> sequence;
  std::shared_ptr<Block> block;
  std::vector<std::shared_ptr<Loop>> loops; // innermost last
  SequenceSink sink = nullptr;
  std::string script; // set_running_script
};
RecordingContext &context();

// "tamsel runtime error occurred.": a call outside the `with` statement it needs.
[[noreturn]] void fail();
Sequence &open_sequence();
Block &open_block();
Loop &open_loop();

// Defines `name` on `scope` (a module or a class) with the arguments `args`, whose names and
// defaults are declared once, for the binding and for the message of a refused call.
template <class Scope, class F, class... A>
Form define(Scope &scope, const char *name, F &&f, const char *doc, const A &...args) {
  scope.def(name, std::forward<F>(f), args.binding()..., doc);
  return form_of(args...);
}
template <class Class, class Factory, class... A>
Form define_init(Class &cls, Factory &&factory, const A &...args) {
  cls.def(pybind11::init(std::forward<Factory>(factory)), args.binding()...);
  return form_of(args...);
}

inline Label named(const char *label) {
  return [label](pybind11::handle) { return std::string(label); };
}

// The scanner's system, and the trapezoids designed within it (system_module.cpp).
void define_system(pybind11::module_ &module);
void define_trapezoid(pybind11::module_ &module);

} // namespace vortiq::tamsel
