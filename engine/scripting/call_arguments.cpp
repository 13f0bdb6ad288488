#include "scripting/call_arguments.hpp"

#include <optional>
#include <utility>

namespace py = pybind11;

namespace vortiq::tamsel {
namespace {

// What an argument is, for the message: its type and a short form of its value.
std::string described(py::handle value) {
  std::string shown = py::repr(value).cast<std::string>();
  if (shown.size() > 40)
    shown = shown.substr(0, 37) + "...";
  const std::string type = py::type::handle_of(value).attr("__name__").cast<std::string>();
  return "the " + type + " " + shown;
}

// How far a call fits a form: the number of its parameters that took their argument before the
// first that did not (-1 when the arguments do not even bind to the parameters), and why.
struct Misfit {
  int reached = -1;
  std::string text;
};

std::optional<Misfit> misfit(const Form &form, const py::tuple &args, const py::dict &kwargs) {
  const std::size_t given = args.size();
  if (given > form.size())
    return Misfit{-1, "takes at most " + std::to_string(form.size()) +
                          (form.size() == 1 ? " argument (" : " arguments (") +
                          std::to_string(given) + " given)"};
  std::vector<py::handle> values(form.size());
  for (std::size_t i = 0; i < given; ++i)
    values[i] = args[i];
  for (const auto &[key, value] : kwargs) {
    const std::string name = py::str(key);
    std::size_t i = 0;
    while (i < form.size() && form[i].name != name)
      ++i;
    if (i == form.size())
      return Misfit{-1, "has no argument named " + name};
    if (values[i])
      return Misfit{-1, "got " + name + " twice, by position and by name"};
    values[i] = value;
  }
  for (std::size_t i = 0; i < form.size(); ++i) {
    const Parameter &p = form[i];
    if (!values[i]) {
      if (!p.optional)
        return Misfit{static_cast<int>(i), "needs " + p.name + ", " + p.needs};
      continue;
    }
    if (!p.fits(values[i].ptr()))
      return Misfit{static_cast<int>(i),
                    p.name + " must be " + p.needs + ", not " + described(values[i])};
  }
  return std::nullopt;
}

} // namespace

std::string refusal_text(const std::string &label, const std::vector<Form> &forms,
                         const py::tuple &args, const py::dict &kwargs) {
  std::optional<Misfit> best;
  for (const Form &form : forms) {
    const std::optional<Misfit> found = misfit(form, args, kwargs);
    if (!found)
      return "";
    if (!best || found->reached > best->reached)
      best = found;
  }
  return best ? label + ": " + best->text + "." : "";
}

void explain_refused_calls(py::object scope, const char *name, Label label, std::vector<Form> forms,
                           bool method) {
  const py::object original = scope.attr(name);
  auto call = [original, label = std::move(label), forms = std::move(forms),
               method](const py::args &args, const py::kwargs &kwargs) -> py::object {
    try {
      return original(*args, **kwargs);
    } catch (py::error_already_set &error) {
      // pybind11's own refusal, not a TypeError that the call raised.
      const std::string message = error.what();
      if (!error.matches(PyExc_TypeError) ||
          (message.find("incompatible function arguments") == std::string::npos &&
           message.find("incompatible constructor arguments") == std::string::npos))
        throw;
      const auto size = static_cast<py::ssize_t>(args.size());
      const py::tuple counted =
          method ? py::tuple(args[py::slice(1, size, 1)]) : static_cast<const py::tuple &>(args);
      const py::handle self = method && size > 0 ? py::handle(args[0]) : py::none();
      const std::string text = refusal_text(label(self), forms, counted, kwargs);
      if (text.empty())
        throw;
      throw py::type_error(text);
    }
  };
  // The binding's docstring, signatures included, stays the function's. The wrapper of
  // `__init__` takes another name: pybind11 would treat a function of that name as its own kind
  // of constructor.
  py::options options;
  options.disable_function_signatures();
  const py::object doc = original.attr("__doc__");
  const std::string text = doc.is_none() ? std::string() : doc.cast<std::string>();
  const std::string own_name = std::string(name) == "__init__" ? "init" : name;
  py::cpp_function wrapper = method ? py::cpp_function(std::move(call), py::name(own_name.c_str()),
                                                       py::is_method(scope), py::doc(text.c_str()))
                                    : py::cpp_function(std::move(call), py::name(own_name.c_str()),
                                                       py::scope(scope), py::doc(text.c_str()));
  py::setattr(scope, name, wrapper);
}

} // namespace vortiq::tamsel
