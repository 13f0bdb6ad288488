#pragma once
// The k-space of a Cartesian MRD scan, filled by its counters.

#include "recon/mrd/coil_volumes.hpp"
#include "recon/mrd/image_layout.hpp"
#include "recon/mrd/mrd_scan.hpp"

namespace recon {

// Every image acquisition's samples at their line, partition and read-out columns on the
// layout's transform matrix (the encoded matrix in its middle, k = 0 at n / 2), unsampled points
// 0 (partial Fourier and interpolation zero-filled), repeated averages averaged. Frames follow
// ImageLayout::frame_of; coils are filled on up to `threads` threads.
CoilVolumes cartesian_kspace(const MrdScan &scan, const ImageLayout &layout, int threads = 0);

} // namespace recon
