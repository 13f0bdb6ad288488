#pragma once
// How a kernel's isochromats are cut into chunks for the threads. The cut depends only on the
// number of isochromats, never on the thread count, and chunks are handed out dynamically: a
// thread slowed by other work on its core delays only the chunk it holds, and sums taken per
// chunk and added in chunk order give the same bits on any number of threads.

#include "common/block_layout.hpp"

#include <cstddef>

namespace vortiq {

// The kernel bodies include this header: it declares, and defines only constants, so the AVX2
// and portable builds share no inline code through it.

// Chunks of a batch and of an acquisition: at most this many, each of whole 256-isochromat blocks,
// so the per-chunk accumulators stay small however large the phantom (256 chunks give 15 threads
// some 17 chunks each to balance with).
inline constexpr std::size_t max_chunks = 256;

// A window is summed in passes of this many samples (a multiple of the 64-sample block, so the
// passes cut the window exactly where its sample blocks begin), which bounds the accumulators by
// chunks x channels x this, whatever the window's length.
inline constexpr std::size_t acquisition_pass_samples = 1024;
static_assert(acquisition_pass_samples % samples_per_full_block == 0);

// Bloch chunks: one block of isochromats each (32 groups of eight lanes), between two checks of
// the stop flag.
inline constexpr std::size_t isochromats_per_bloch_chunk = isochromats_per_block;

// A batch: consecutive kernels that share one parallel region, each chunk taking them all in
// turn, so that a thread slowed by other work costs one wait per batch instead of one per
// kernel. Bounded in kernels and in the acquisitions' scratch (64 MB of doubles).
inline constexpr std::size_t max_batch_kernels = 64;
inline constexpr std::size_t max_batch_scratch_values = std::size_t{8} << 20;

struct ChunkPlan {
  std::size_t blocks_per_chunk = 1;
  std::size_t chunks = 0;
};

// The chunks of `blocks` blocks, shared by the acquisition kernels and by batches of kernels.
ChunkPlan isochromat_chunks(std::size_t blocks);

// Threads for `chunks` units of work out of a team of `team`: no more than there are chunks
// (a one-voxel phantom runs on the calling thread alone).
int threads_for(std::size_t chunks, int team);

} // namespace vortiq
