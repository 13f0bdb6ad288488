#pragma once
// Sampling-density compensation: weights w such that the gridded weights come as close as
// possible to 1 on every cell the trajectory reaches, found by Adam over a fixed number of
// iterations.

#include "kaiser_bessel.hpp"
#include "validation.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <iostream>
#include <span>

namespace recon {

// Where a density estimation reports. `out` receives the progress records: redrawn in place
// on one line per row ("\r" before each record, a line feed after the row's last), as a
// terminal shows them, or, when `in_place` is false (a file or a pipe, where one line of every
// record would grow without end), one line each. The hook, if set, runs between iterations
// (after each record but the last) and may throw to abandon the row, in which case the line
// is ended first.
struct DensityProgress {
  std::ostream *out = &std::cout;
  std::function<void()> between_iterations;
  bool in_place = true;
};

// Optimises the n weights `w` (output, written in full) of the trajectory (kx, ky) on an
// n0 x n1 grid, placed and weighted exactly as grid_row_2d places samples. Starts from w = 1
// and runs `iteration` iterations: each grids the weights (G), prints "\riteration: t,
// average-error: E" with E the mean of (G - 1)^2 over the cells where G != 0, and, except the
// last, takes one Adam step (rate alpha, decays 0.9 and 0.999, offset 1e-8) along the gradient
// sum over the sample's support cells with G != 0 of (G - 1) * K(x - j) * K(y - i). A line
// feed follows the last record. All arithmetic is single precision in the order the contract
// of the kit fixes; the weights are bit-identical for a given OpenMP thread count and equal to
// the straightforward order to rounding. Requires iteration >= 1 and a valid grid shape
// (std::invalid_argument otherwise).
void estimate_density_row_2d(float *w, const float *kx, const float *ky, std::uint64_t n,
                             std::array<int, 2> shape, int iteration, float alpha,
                             const KaiserBesselTable &table, const DensityProgress &progress = {});
void estimate_density_row_2d(float *w, const float *kx, const float *ky, std::uint64_t n,
                             std::array<int, 2> shape, int iteration, float alpha, int kernel_width,
                             int table_size, const DensityProgress &progress = {});

// A batch: row r of w, kx and ky (elements r * samples onwards) is optimised independently,
// exactly as estimate_density_row_2d optimises it (its own progress records), with one kernel
// table for the whole batch.
void estimate_density_rows_2d(float *w, const float *kx, const float *ky, RowLayout rows,
                              std::array<int, 2> shape, int iteration, float alpha,
                              int kernel_width, int table_size,
                              const DensityProgress &progress = {});

// 3D counterpart on an n0 x n1 x n2 grid with kz along axis 0; a sample adds
// ((K(x - k) * w) * K(y - j)) * K(z - i) to cell (i * n1 + j) * n2 + k.
void estimate_density_row_3d(float *w, const float *kx, const float *ky, const float *kz,
                             std::uint64_t n, std::array<int, 3> shape, int iteration, float alpha,
                             const KaiserBesselTable &table, const DensityProgress &progress = {});
void estimate_density_row_3d(float *w, const float *kx, const float *ky, const float *kz,
                             std::uint64_t n, std::array<int, 3> shape, int iteration, float alpha,
                             int kernel_width, int table_size,
                             const DensityProgress &progress = {});
void estimate_density_rows_3d(float *w, const float *kx, const float *ky, const float *kz,
                              RowLayout rows, std::array<int, 3> shape, int iteration, float alpha,
                              int kernel_width, int table_size,
                              const DensityProgress &progress = {});

// Refuses (MemoryShortage) a batch whose weights and one row's working memory (moments,
// sample footprints, the summed grid and the private grids at the current OpenMP thread count)
// would take more than `available` bytes. estimate_density_rows_* check this themselves.
// Requires a valid shape and kernel width.
void check_density_rows_memory(RowLayout rows, std::span<const int> shape, int kernel_width,
                               double available = physical_memory());

} // namespace recon
