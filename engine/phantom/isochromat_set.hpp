#pragma once
// The phantom turned into flat per-isochromat arrays in engine units (microseconds, radians),
// padded to a multiple of 256 entries so kernels work in whole blocks.

#include "common/aligned_allocator.hpp"
#include "phantom/phantom.hpp"

#include <functional>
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

// One of `parts` equal shares of a phantom's isochromats, for a simulation split over several
// processes. Shares are cut at whole blocks, so share `part` holds a contiguous run of the
// kept points that starts at a multiple of 256: the shares differ by at most 256 kept points,
// only the last non-empty one carries fillers, and together they pad to the same count as the
// whole set.
struct IsochromatShare {
  int part = 0;
  int parts = 1;
};

// The kept points [begin, end) of a share, by their index among all kept points.
struct KeptRange {
  std::size_t begin = 0, end = 0;
};
// Throws for a share outside 0 <= part < parts.
KeptRange kept_range(std::size_t kept, const IsochromatShare &share);

// Reads every map of the phantom and builds the set, or the given share of it. Map reading
// errors pass through unchanged. Only the share's arrays are held, plus the maps being read.
// `check_stop` is called between the maps and every few hundred thousand points; whatever it
// throws ends the build (an interrupt, for the solver).
IsochromatSet build_isochromat_set(
    const Phantom &phantom, const IsochromatShare &share = {},
    const std::function<void()> &check_stop = [] {});

} // namespace vortiq
