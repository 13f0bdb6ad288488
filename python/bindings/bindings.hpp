#pragma once
// The parts of the `vortiq._core` extension, each defining its names on the module.

#include <pybind11/pybind11.h>

namespace vortiq::bindings {

namespace py = pybind11;

// The `tamsel` submodule and compiled sequences (recorded or read from Pulseq files), with
// their waveforms.
void define_sequences(py::module_ &m);
// Phantom descriptions read from command files.
void define_phantoms(py::module_ &m);
// Rigid-motion tables, from arrays or trajectory files.
void define_motion(py::module_ &m);
// simulate and check, on array phantoms and on descriptions.
void define_runs(py::module_ &m);
// Images of simulated signals and of MRD files.
void define_reconstruction(py::module_ &m);

} // namespace vortiq::bindings
