#pragma once
// The phantom turned into flat per-isochromat arrays in engine units (microseconds, radians),
// padded to a multiple of 256 entries so kernels work in whole blocks.

#include "common/aligned_allocator.hpp"
#include "phantom/phantom.hpp"

#include <vector>

namespace vortiq {

using FloatArray = AlignedVector<float>;

// One receive channel's sensitivity: phase (radians) and gain per isochromat.
struct ReceiveChannel {
  FloatArray phase;
  FloatArray gain;
};

struct IsochromatSet {
  FloatArray m0;            // proton density times the volume of one isochromat
  FloatArray t1_rate;       // -1/T1 per microsecond
  FloatArray t2_rate;       // -1/T2 per microsecond
  FloatArray b0;            // off-resonance, radians per microsecond
  FloatArray gx, gy, gz;    // phase per unit gradient moment (amplitude x microseconds)
  FloatArray b1_plus_phase; // radians
  FloatArray b1_plus_gain;  // radians per microsecond per unit RF amplitude
  std::vector<ReceiveChannel> b1_minus;
  FloatArray mx, my, mz; // magnetisation: 0, 0, m0 at the start

  std::size_t size() const { return m0.size(); }
};

// Reads every map of the phantom and builds the set. Map reading errors pass through unchanged.
IsochromatSet build_isochromat_set(const Phantom &phantom);

} // namespace vortiq
