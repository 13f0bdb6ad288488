#pragma once
// In-place radix-2 FFT on split real and imaginary arrays.

#include "twiddle_table.hpp"

#include <cstddef>

namespace kview {

// Contract: re and im each hold P = table.length() floats of one line. Computes the
// unitary forward transform X[k] = (1/sqrt(P)) sum_n x[n] exp(-2 pi i n k / P) in single
// precision, output in natural order, exactly as the kit defines it: the decimation-in-
// frequency stages for a = 1, 2, ..., P/2 with twiddle (C[k a], S[k a]), then the bit
// reversal swaps, then every part multiplied by the float c = 1/sqrt(P), each product formed
// in double and rounded back to float. Every other transform path must match it bit for bit.
void fft_radix2(float *re, float *im, const TwiddleTable &table);

// Number of lines transformed together by fft_radix2_block: 16 floats, one cache line.
inline constexpr int fft_block_lanes = 16;

// Where a block of fft_block_lanes lines sits in memory: element n of lane w is at
// base[n * element_stride + w * lane_stride].
struct LineBlock {
  float *re;
  float *im;
  std::ptrdiff_t element_stride;
  std::ptrdiff_t lane_stride;
};

// Contract: transforms the fft_block_lanes lines of `block`, each of length
// table.length(), with results bit-identical to fft_radix2 on every line. `scratch` holds
// at least 2 * fft_block_lanes * table.length() floats, 64-byte aligned; the lines are
// gathered into it,
// lane fastest, so that strided lines are transformed in contiguous memory.
void fft_radix2_block(const LineBlock &block, const TwiddleTable &table, float *scratch);

// fft_radix2_block's baseline x86-64 path, which machines without AVX2 run; fft_radix2_block
// itself takes the fastest path the processor has. Exposed so both can be checked.
void fft_radix2_block_baseline(const LineBlock &block, const TwiddleTable &table, float *scratch);

// As fft_radix2_block for one line at base[n * element_stride] (lane_stride unused); for the
// lines left over when a line count is not a multiple of fft_block_lanes.
void fft_radix2_strided(const LineBlock &line, const TwiddleTable &table, float *scratch);

} // namespace kview
