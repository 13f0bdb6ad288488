#pragma once
// The arguments of the module's calls, declared once for the binding and for the message of a
// call that fits none of a function's forms. pybind11 would answer such a call with the list of
// every accepted signature; a script's author needs the one argument that does not fit, and the
// type it needs: `AD(): points must be an integer or a table ([integers], [loop ids]), not the
// float 64.0`.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <string>
#include <vector>

namespace vortiq::tamsel {

// What an argument of type T must be, in a script author's words.
template <class T> struct Needs;

// One parameter of a form: its name, what it needs, whether a value fits (by the binding's own
// conversion rules) and whether it may be left out.
struct Parameter {
  std::string name;
  std::string needs;
  bool (*fits)(PyObject *value); // a plain pointer: pybind11's types are hidden to the linker
  bool optional = false;
};
using Form = std::vector<Parameter>;

template <class T> struct Arg {
  const char *name;
  pybind11::arg binding() const { return pybind11::arg(name); }
  Parameter parameter() const { return {name, Needs<T>::text, fits, false}; }
  static bool fits(PyObject *value) {
    pybind11::detail::make_caster<T> caster;
    return caster.load(pybind11::handle(value), true);
  }
};

template <class T, class V> struct ArgWithDefault {
  const char *name;
  V value;
  pybind11::arg_v binding() const { return pybind11::arg_v(name, value); }
  Parameter parameter() const { return {name, Needs<T>::text, Arg<T>::fits, true}; }
};

template <class T> Arg<T> arg(const char *name) { return {name}; }
template <class T, class V> ArgWithDefault<T, V> arg(const char *name, V value) {
  return {name, std::move(value)};
}

// The form of a function declared with `args` (the binding's own names and defaults).
template <class... A> Form form_of(const A &...args) { return Form{args.parameter()...}; }

// What a message calls the function: "AD()", or for a method a name made from the instance.
using Label = std::function<std::string(pybind11::handle self)>;

// Replaces the function `name` of `scope` (a module, or a class for `__init__` and methods:
// then the first argument is the instance and is not counted) by one that calls it and turns
// pybind11's refusal of arguments that fit none of `forms` into a TypeError of one line, led by
// the label: the first argument that is missing, unknown or of the wrong type, in the form that
// fits the call furthest.
void explain_refused_calls(pybind11::object scope, const char *name, Label label,
                           std::vector<Form> forms, bool method);

// The message for a call with `args` and `kwargs` that fits none of `forms`; empty when one
// form would take it.
std::string refusal_text(const std::string &label, const std::vector<Form> &forms,
                         const pybind11::tuple &args, const pybind11::dict &kwargs);

} // namespace vortiq::tamsel
