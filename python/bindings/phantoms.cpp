// The package's phantoms from command files (the engine's own reading, kept as a
// description), the sub-voxels of array phantoms, and what a run of either samples inside a
// voxel.
#include "array_maps.hpp"
#include "bindings.hpp"

#include "cli/phantom_commands.hpp"
#include "intravoxel/intravoxel_sampling.hpp"
#include "phantom/phantom.hpp"
#include "timeline/compiled_sequence.hpp"

#include <pybind11/stl.h>

namespace vortiq::bindings {

using namespace pybind11::literals;

namespace {

// What a run of the phantom with the sequence samples inside a voxel, for the package.
py::dict sampling_dict(const Phantom &phantom, const CompiledSequence &sequence) {
  const IntravoxelSampling s = intravoxel_sampling(phantom, sequence);
  const auto triple = [](const Int3 &v) { return py::make_tuple(v.x, v.y, v.z); };
  std::string undersampled;
  for (int a = 0; a < 3; ++a)
    if (s.undersampled & (1u << a))
      undersampled += "xyz"[a];
  // A point set is given by its count; a product grid by its counts along x, y and z.
  const py::object chosen =
      s.points.empty() ? py::object(triple(s.chosen)) : py::object(py::int_(s.points.size()));
  const py::object used = phantom.subvoxel_auto ? chosen : py::object(triple(s.used));
  return py::dict(
      "turns_per_voxel"_a = py::make_tuple(s.twist.turns[0], s.twist.turns[1], s.twist.turns[2]),
      "samples_per_turn"_a = s.samples_per_turn, "auto"_a = chosen,
      "points_per_voxel"_a = s.chosen_per_voxel(), "capped"_a = s.capped, "used"_a = used,
      "undersampled"_a = undersampled, "notice"_a = sampling_notice(phantom, s));
}

} // namespace

void define_phantoms(py::module_ &m) {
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

  m.def("read_phantom_commands", &read_phantom_commands, "path"_a);

  py::class_<Subvoxels>(m, "Subvoxels")
      .def(py::init([](std::array<std::int32_t, 3> counts, bool automatic,
                       std::int32_t samples_per_turn) {
             return Subvoxels{counts, automatic, samples_per_turn};
           }),
           "counts"_a, "automatic"_a, "samples_per_turn"_a);
  m.def(
      "sampling_of_arrays",
      [](std::array<std::int32_t, 3> dim, const Subvoxels &subvoxels, std::array<double, 3> fov,
         const CompiledSequence &sequence) {
        return sampling_dict(geometry(dim, subvoxels, fov, 1), sequence);
      },
      "dim"_a, "subvoxels"_a, "fov"_a, "sequence"_a);
  m.def("sampling_of_description", &sampling_dict, "phantom"_a, "sequence"_a);
}

} // namespace vortiq::bindings
