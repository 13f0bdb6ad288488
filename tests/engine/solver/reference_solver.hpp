#pragma once
// An independent float64 reference for the engine: it plays a compiled timeline over an
// isochromat set with the library's sin, cos and exp and exact rotation matrices, isochromat
// by isochromat. Gradients are evaluated as piecewise-linear waveforms integrated
// analytically, not through the engine's incremental gradient states. A moving set (rigid path,
// flow) takes each isochromat's phase from G . r(t) integrated in the scanner's frame
// (reference_body.hpp); flowing isochromats move on at the end of every pulse and re-enter the
// box at equilibrium, as the engine's model has it.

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
