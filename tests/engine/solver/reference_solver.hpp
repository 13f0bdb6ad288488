#pragma once
// An independent float64 reference for the engine: it plays a compiled timeline over an
// isochromat set with the library's sin, cos and exp and exact rotation matrices, isochromat
// by isochromat. Gradients are evaluated as piecewise-linear waveforms integrated
// analytically, not through the engine's incremental gradient states.

#include "phantom/isochromat_set.hpp"
#include "timeline/compiled_sequence.hpp"

#include <complex>
#include <vector>

namespace vortiq::testing {

struct ReferenceResult {
  std::vector<std::vector<std::complex<double>>> signals; // per receive channel
  std::vector<double> mx, my, mz;                         // magnetisation at the end
};

ReferenceResult reference_run(const IsochromatSet &set, const CompiledSequence &sequence);

} // namespace vortiq::testing
