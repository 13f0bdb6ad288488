#pragma once
// How the kernels cut their work, in one place because the isochromat builder and the
// timeline walker's moment encoding must cut the same way the kernel bodies read.

#include <cstddef>

namespace vortiq {

// Kernels process isochromats in blocks of this many, eight lanes at a time, without remainder
// handling; so the isochromat set pads its arrays to a multiple of it with empty fillers.
inline constexpr std::size_t isochromats_per_block = 256;

// An acquisition window is read in full blocks of 64 samples (eight rows of eight lanes), then a
// tail in groups of at most eight samples. Inside a full block the first row holds absolute
// values and each later row steps eight samples on; in the tail every group starts absolute and
// steps one sample at a time. The moment encoding of arbitrary gradients follows this layout.
inline constexpr std::size_t samples_per_full_block = 64;
inline constexpr std::size_t samples_per_tail_group = 8;

} // namespace vortiq
