#pragma once
// The spreading of one chunk over the W-cell window, built twice: with AVX2 and for baseline
// x86-64. Both builds do the same float operations in the same order, so they agree bit for
// bit; the AVX2 build runs where the processor has it.

#include "recon/kaiser_bessel.hpp"
#include "recon/spreading/bins.hpp"

#include <array>
#include <complex>
#include <cstdint>

namespace recon::detail {

// A trajectory as the kernels read it: coordinates by grid axis (axis 0 is kz, unused in 2D),
// a sample's grid coordinate being its coordinate plus `centre`, on a grid of `shape`.
struct Trajectory {
  std::array<const float *, 3> k;
  std::array<float, 3> centre;
  std::array<int, 3> shape;
  const KaiserBesselTable *table;
};

// One chunk as a kernel sees it: the input indices of its samples, the signals they index and
// the block (zeroed, block_slack floats of room past its end) that starts at cell `origin`.
struct FastChunk {
  const Trajectory *trajectory;
  const std::int64_t *source;
  std::int64_t count;
  const std::complex<float> *signals;
  float *block;
  std::array<int, 3> origin;
  std::array<int, 3> extent;
};

// Samples [begin, end) whose keys a kernel writes: the bin of the first cell of each sample's
// W-cell window, or dropped_sample.
struct KeyRun {
  const Trajectory *trajectory;
  std::int64_t begin;
  std::int64_t end;
  std::array<int, 3> shift;
  std::array<int, 3> bins;
  std::uint32_t *key;
};

using SpreadKernel = void (*)(const FastChunk &);
using KeyKernel = void (*)(const KeyRun &);

struct SpreadKernels {
  const char *name;
  // [dims - 2][kernel width - 2]
  SpreadKernel spread[2][max_kernel_width - min_kernel_width + 1];
  KeyKernel keys[2][max_kernel_width - min_kernel_width + 1];
};

const SpreadKernels &portable_spread_kernels();
// Empty when the processor lacks AVX2.
const SpreadKernels *avx2_spread_kernels();
// AVX2 where available, else portable; decided once.
const SpreadKernels &active_spread_kernels();

namespace portable {
extern const SpreadKernels kernels;
}
namespace avx2 {
extern const SpreadKernels kernels;
}

} // namespace recon::detail
