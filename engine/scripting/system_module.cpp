// The scanner a script declares, tamsel.System, and the trapezoids it designs within that
// system's limits, tamsel.Trapezoid.
#include "common/number_text.hpp"
#include "hardware/trapezoid_design.hpp"
#include "scripting/module_recording.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace py = pybind11;

namespace vortiq::tamsel {

template <> struct Needs<ScannerSystem> { static constexpr const char *text = "a tamsel.System"; };
template <> struct Needs<Grad> {
  static constexpr const char *text = "a gradient channel (tamsel.GX, tamsel.Grad(...))";
};
template <> struct Needs<std::optional<PyFloat>> {
  static constexpr const char *text = "None, a number or a table ([numbers], [loop ids])";
};

namespace {

std::string text(double value) { return number_text(value, 10); }

[[noreturn]] void refuse(const char *call, const std::string &what) {
  throw std::runtime_error(std::string("tamsel runtime error occurred. ") + call + ": " + what +
                           ".");
}

ScannerSystem make_system(std::optional<double> max_gradient, std::optional<double> max_slew,
                          double gradient_raster, double rf_raster, double adc_raster,
                          double block_raster) {
  const auto positive = [](const char *name, double value, const char *unit) {
    if (!(std::isfinite(value) && value > 0))
      refuse("System()",
             std::string(name) + " must be a positive number of " + unit + ", not " + text(value));
  };
  if (max_gradient)
    positive("max_gradient", *max_gradient, "mT/m");
  if (max_slew)
    positive("max_slew", *max_slew, "T/m/s");
  positive("gradient_raster", gradient_raster, "us");
  positive("rf_raster", rf_raster, "us");
  positive("adc_raster", adc_raster, "us");
  positive("block_raster", block_raster, "us");
  ScannerSystem system;
  system.limits = {max_gradient, max_slew};
  system.rasters = {gradient_raster, rf_raster, adc_raster, block_raster};
  system.declared = true;
  return system;
}

std::string system_text(const ScannerSystem &s) {
  const auto limit = [](const std::optional<double> &v) { return v ? text(*v) : "None"; };
  return "tamsel.System(max_gradient=" + limit(s.limits.max_gradient) +
         ", max_slew=" + limit(s.limits.max_slew) +
         ", gradient_raster=" + text(s.rasters.gradient) + ", rf_raster=" + text(s.rasters.rf) +
         ", adc_raster=" + text(s.rasters.adc) + ", block_raster=" + text(s.rasters.block) + ")";
}

} // namespace

void define_system(py::module_ &m) {
  py::class_<ScannerSystem> cls(m, "System",
                                "The scanner a sequence is meant for: its gradient limits (mT/m, "
                                "T/m/s) and rasters (us). Pass it to Sequence(system=...).");
  const Form init =
      define_init(cls, &make_system, arg<std::optional<double>>("max_gradient", py::none()),
                  arg<std::optional<double>>("max_slew", py::none()),
                  arg<double>("gradient_raster", 10.0), arg<double>("rf_raster", 1.0),
                  arg<double>("adc_raster", 0.1), arg<double>("block_raster", 10.0));
  cls.def_property_readonly("max_gradient",
                            [](const ScannerSystem &s) { return s.limits.max_gradient; })
      .def_property_readonly("max_slew", [](const ScannerSystem &s) { return s.limits.max_slew; })
      .def_property_readonly("gradient_raster",
                             [](const ScannerSystem &s) { return s.rasters.gradient; })
      .def_property_readonly("rf_raster", [](const ScannerSystem &s) { return s.rasters.rf; })
      .def_property_readonly("adc_raster", [](const ScannerSystem &s) { return s.rasters.adc; })
      .def_property_readonly("block_raster", [](const ScannerSystem &s) { return s.rasters.block; })
      .def("__repr__", &system_text);
  explain_refused_calls(cls, "__init__", named("System()"), {init}, true);
}

namespace {

Trapezoid make_trapezoid(const ScannerSystem &system, std::optional<double> area,
                         std::optional<double> duration, std::optional<double> flat_area,
                         std::optional<double> flat_time, std::optional<double> amplitude,
                         std::optional<double> rise_time) {
  try {
    return design_trapezoid({area, duration, flat_area, flat_time, amplitude, rise_time}, system);
  } catch (const std::runtime_error &e) {
    refuse("Trapezoid()", e.what());
  }
}

// A parametric time moved by `by`: every entry of a table.
ParamFloat shifted(ParamFloat time, double by) {
  if (auto *plain = std::get_if<0>(&time))
    return *plain + by;
  for (double &t : std::get<1>(time).values)
    t += by;
  return time;
}

// The two set-points of the lobe on `channel` from `time`; `amplitude` (a number or a table)
// replaces the designed one, on the designed timing.
void record_trapezoid(const Trapezoid &t, const Grad &channel, PyFloat time,
                      std::optional<PyFloat> amplitude) {
  Block &block = open_block();
  const std::string place = script_place();
  const ParamFloat start = to_param(std::move(time));
  ParamFloat top = amplitude ? to_param(std::move(*amplitude)) : ParamFloat(t.amplitude);
  block.items.emplace_back(GradItem{channel, start, std::move(top), t.rise, place});
  block.items.emplace_back(
      GradItem{channel, shifted(start, t.rise + t.flat), ParamFloat(0.0), t.fall, place});
}

std::string trapezoid_text(const Trapezoid &t) {
  return "tamsel.Trapezoid(amplitude=" + text(t.amplitude) + " mT/m, rise_time=" + text(t.rise) +
         " us, flat_time=" + text(t.flat) + " us, fall_time=" + text(t.fall) +
         " us, area=" + text(t.area()) + " mT/m x us)";
}

} // namespace

void define_trapezoid(py::module_ &m) {
  py::class_<Trapezoid> cls(
      m, "Trapezoid",
      "A trapezoid lobe designed within a system's limits on its gradient raster: the shortest "
      "for an `area` (mT/m x us), one of an `area` in a `duration`, or a flat top of "
      "`flat_area` or `amplitude` over `flat_time` with the shortest ramps (or `rise_time`).");
  const Form init = define_init(cls, &make_trapezoid, arg<ScannerSystem>("system"),
                                arg<std::optional<double>>("area", py::none()),
                                arg<std::optional<double>>("duration", py::none()),
                                arg<std::optional<double>>("flat_area", py::none()),
                                arg<std::optional<double>>("flat_time", py::none()),
                                arg<std::optional<double>>("amplitude", py::none()),
                                arg<std::optional<double>>("rise_time", py::none()));
  const Form record =
      define(cls, "record", &record_trapezoid,
             "Records the lobe on `channel` from `time` (in a block); `amplitude`, a number or "
             "a table, replaces the designed one on the same timing.",
             arg<Grad>("channel"), arg<PyFloat>("time"),
             arg<std::optional<PyFloat>>("amplitude", py::none()));
  cls.def_property_readonly("amplitude", [](const Trapezoid &t) { return t.amplitude; })
      .def_property_readonly("rise_time", [](const Trapezoid &t) { return t.rise; })
      .def_property_readonly("flat_time", [](const Trapezoid &t) { return t.flat; })
      .def_property_readonly("fall_time", [](const Trapezoid &t) { return t.fall; })
      .def_property_readonly("duration", &Trapezoid::duration)
      .def_property_readonly("area", &Trapezoid::area)
      .def_property_readonly("flat_area", &Trapezoid::flat_area)
      .def("__repr__", &trapezoid_text);
  explain_refused_calls(cls, "__init__", named("Trapezoid()"), {init}, true);
  explain_refused_calls(cls, "record", named("Trapezoid.record()"), {record}, true);
}

} // namespace vortiq::tamsel
