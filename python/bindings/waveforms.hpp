#pragma once
// The `vortiq._core` functions that evaluate a compiled sequence's waveforms, moments and
// k-space with the engine's own rules, for the package's Waveforms, moments() and kspace().

#include <pybind11/pybind11.h>

namespace vortiq {

void define_waveform_bindings(pybind11::module_ &m);

} // namespace vortiq
