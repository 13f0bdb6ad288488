// The package's phantoms from command files: the engine's own reading, kept as a description.
#include "bindings.hpp"

#include "cli/phantom_commands.hpp"
#include "phantom/phantom.hpp"

#include <pybind11/stl.h>

namespace vortiq::bindings {

using namespace pybind11::literals;

void define_phantoms(py::module_ &m) {
  py::class_<Phantom>(m, "PhantomDescription")
      .def_property_readonly(
          "dim", [](const Phantom &p) { return py::make_tuple(p.dim.x, p.dim.y, p.dim.z); })
      .def_property_readonly("subvoxel_dim",
                             [](const Phantom &p) {
                               return py::make_tuple(p.subvoxel_dim.x, p.subvoxel_dim.y,
                                                     p.subvoxel_dim.z);
                             })
      .def_property_readonly("actual_dim",
                             [](const Phantom &p) {
                               return py::make_tuple(p.actual_dim.x, p.actual_dim.y,
                                                     p.actual_dim.z);
                             })
      .def_property_readonly("receive_channels", [](const Phantom &p) { return p.b1_minus.size(); })
      .def("describe", [](const Phantom &p) { return describe(p); });

  m.def("read_phantom_commands", &read_phantom_commands, "path"_a);
}

} // namespace vortiq::bindings
