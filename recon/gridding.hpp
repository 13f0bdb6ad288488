#pragma once
// Gridding: convolution of non-Cartesian complex samples with the Kaiser-Bessel kernel onto a
// Cartesian grid, one batch row at a time.

#include "kaiser_bessel.hpp"
#include "validation.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <span>

namespace recon {

// Grids n samples onto a row-major n0 x n1 grid (written in full). Sample s sits at grid
// coordinate (ky[s] + n0/2, kx[s] + n1/2) and adds signals[s] * K(x - j) * K(y - i) to every
// cell (i, j) within the kernel's support; samples outside the grid (or with infinite or NaN
// coordinates) contribute only to the cells inside it, if any. Contributions accumulate in
// single precision per bin of the grid, a bin's samples in input order and the bins' sums in
// bin order: the result is bit-identical for every OpenMP thread count, and each cell lies
// within (m + 2) * 2^-24 of the sum of the magnitudes of its m terms of the exact sum. Requires
// positive grid sizes with fewer than 2^31 cells (std::invalid_argument otherwise) and arrays
// of n elements.
void grid_row_2d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, std::int64_t n, std::array<int, 2> output_shape,
                 const KaiserBesselTable &table);
void grid_row_2d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, std::int64_t n, std::array<int, 2> output_shape, int kernel_width,
                 int table_size);

// A batch: row r of signals, kx and ky (elements r * samples onwards) is gridded into grid r
// (elements r * n0 * n1 onwards), each row exactly as grid_row_2d grids it, with one kernel
// table for the whole batch.
void grid_rows_2d(std::complex<float> *grids, const std::complex<float> *signals, const float *kx,
                  const float *ky, RowLayout rows, std::array<int, 2> output_shape,
                  int kernel_width, int table_size);

// 3D counterpart on an n0 x n1 x n2 grid: sample s sits at (kz + n0/2, ky + n1/2, kx + n2/2)
// and adds signals[s] * ((K(y - j) * K(x - k)) * K(z - i)) to cell (i * n1 + j) * n2 + k.
void grid_row_3d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, const float *kz, std::int64_t n, std::array<int, 3> output_shape,
                 const KaiserBesselTable &table);
void grid_row_3d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, const float *kz, std::int64_t n, std::array<int, 3> output_shape,
                 int kernel_width, int table_size);
void grid_rows_3d(std::complex<float> *grids, const std::complex<float> *signals, const float *kx,
                  const float *ky, const float *kz, RowLayout rows, std::array<int, 3> output_shape,
                  int kernel_width, int table_size);

// Refuses (MemoryShortage) a batch whose result grids and the working memory of one row (its
// sorted samples and bin blocks) would take more than `available` bytes. grid_rows_* check this
// themselves; a caller that allocates the result first checks before that. Requires a valid
// shape and kernel width.
void check_grid_rows_memory(RowLayout rows, std::span<const int> output_shape, int kernel_width,
                            double available = physical_memory());

} // namespace recon
