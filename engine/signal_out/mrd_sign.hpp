#pragma once
// The sign convention between the engine and MRD data. The engine adds the phase +2 pi k.r to an
// isochromat at r; MRD data and the tools that read them follow S(k) = sum m(r) exp(-2 pi i k.r).
// The export therefore writes the complex conjugate of every sample, and what a receive map of
// gain g and phase p multiplies into the engine's signal appears in an MRD image as g exp(-i p).

#include <complex>

namespace vortiq {

inline std::complex<float> mrd_sample(const std::complex<double> &engine) {
  return {static_cast<float>(engine.real()), -static_cast<float>(engine.imag())};
}

inline std::complex<float> mrd_sensitivity(float gain, float phase) {
  return std::polar(gain, -phase);
}

} // namespace vortiq
