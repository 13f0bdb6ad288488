// The package's rigid motions: tables from arrays (checked by the engine's own rule) or read
// from a trajectory file by the engine's reader, handed to simulations as they are.
#include "bindings.hpp"

#include "motion/motion_file.hpp"
#include "motion/rigid_motion.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::bindings {

using namespace pybind11::literals;

namespace {

constexpr double degree = 3.141592653589793 / 180.0;

std::optional<double> period_us(std::optional<double> period_ms) {
  if (!period_ms)
    return std::nullopt;
  return *period_ms * 1000.0;
}

// Rows from float64 arrays of shapes (n,), (n, 3), (n, 3), the package's units.
std::shared_ptr<const RigidMotion>
from_arrays(const py::array_t<double, py::array::c_style | py::array::forcecast> &times_ms,
            const py::array_t<double, py::array::c_style | py::array::forcecast> &translation_mm,
            const py::array_t<double, py::array::c_style | py::array::forcecast> &rotation_deg,
            std::optional<double> period_ms) {
  const auto n = static_cast<std::size_t>(times_ms.size());
  const double *t = times_ms.data(), *d = translation_mm.data(), *a = rotation_deg.data();
  std::vector<MotionRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i].time = t[i] * 1000.0;
    for (int k = 0; k < 3; ++k) {
      rows[i].translation[k] = d[3 * i + k];
      rows[i].rotation[k] = a[3 * i + k] * degree;
    }
  }
  return std::make_shared<const RigidMotion>(std::move(rows), period_us(period_ms));
}

py::array_t<double> column(const RigidMotion &m, int which) {
  const auto &rows = m.rows();
  if (which == 0) {
    py::array_t<double> out(static_cast<py::ssize_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
      out.mutable_at(static_cast<py::ssize_t>(i)) = rows[i].time / 1000.0;
    return out;
  }
  py::array_t<double> out({static_cast<py::ssize_t>(rows.size()), py::ssize_t{3}});
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (int k = 0; k < 3; ++k)
      out.mutable_at(static_cast<py::ssize_t>(i), k) =
          which == 1 ? rows[i].translation[k] : rows[i].rotation[k] / degree;
  return out;
}

} // namespace

void define_motion(py::module_ &m) {
  py::class_<RigidMotion, std::shared_ptr<RigidMotion>>(m, "RigidMotionTable")
      .def_property_readonly("times_ms", [](const RigidMotion &r) { return column(r, 0); })
      .def_property_readonly("translation_mm", [](const RigidMotion &r) { return column(r, 1); })
      .def_property_readonly("rotation_deg", [](const RigidMotion &r) { return column(r, 2); })
      .def_property_readonly("period_ms", [](const RigidMotion &r) -> std::optional<double> {
        if (!r.period())
          return std::nullopt;
        return *r.period() / 1000.0;
      });
  m.def(
      "rigid_motion_from_arrays",
      [](const py::array_t<double, py::array::c_style | py::array::forcecast> &times,
         const py::array_t<double, py::array::c_style | py::array::forcecast> &translation,
         const py::array_t<double, py::array::c_style | py::array::forcecast> &rotation,
         std::optional<double> period_ms) {
        return std::const_pointer_cast<RigidMotion>(
            from_arrays(times, translation, rotation, period_ms));
      },
      "times_ms"_a, "translation_mm"_a, "rotation_deg"_a, "period_ms"_a);
  m.def(
      "rigid_motion_from_file",
      [](const std::string &path, std::optional<double> period_ms) {
        return std::make_shared<RigidMotion>(read_motion_file(path, period_us(period_ms)));
      },
      "path"_a, "period_ms"_a);
}

} // namespace vortiq::bindings
