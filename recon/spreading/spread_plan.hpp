#pragma once
// A trajectory sorted once into the bins of a grid, then spread with the Kaiser-Bessel kernel
// for any number of signal rows: gridding sorts each row's own trajectory, the adjoint NUFFT
// one trajectory for all its coils.

#include "recon/kaiser_bessel.hpp"
#include "recon/spreading/bins.hpp"
#include "recon/spreading/spread_kernels.hpp"

#include <complex>
#include <cstdint>
#include <span>

namespace recon::detail {

class SpreadPlan {
public:
  // Sorts the n samples at (kx, ky) on a grid of `shape` (rows, columns), or at (kx, ky, kz)
  // on (n0, n1, n2) when kz is given, with the coordinates of grid_row_2d and grid_row_3d.
  // Requires a valid shape of 2 or 3 entries and a valid table; the table and the coordinate
  // arrays must outlive the plan.
  // `kernels` chooses the build of the kernels (all agree bit for bit).
  SpreadPlan(std::span<const int> shape, const float *kx, const float *ky, const float *kz,
             std::int64_t n, const KaiserBesselTable &table,
             const SpreadKernels &kernels = active_spread_kernels());

  // Writes every cell of `grid` as the sum over the samples of signals[s] times the kernel
  // weights, each term exactly as grid_row_2d and grid_row_3d form it. Terms are summed per
  // bin in input order and the bins' sums in bin order, whatever the thread count. May run
  // concurrently with itself. `kernels` chooses the build of the kernels (all agree bit for
  // bit).
  void spread(const std::complex<float> *signals, std::complex<float> *grid,
              const SpreadKernels &kernels = active_spread_kernels()) const;

  // Bytes a plan of n samples on `shape` and its spreading may take at most, beyond the grid.
  static double working_bytes(std::int64_t n, std::span<const int> shape, int kernel_width);

  std::int64_t samples_kept() const { return sorted_.count; }

private:
  Trajectory trajectory_;
  int dims_;
  bool fast_; // the W-cell window applies (FastWidth); else every cell within W
  BinLayout layout_;
  SortedSamples sorted_;
};

} // namespace recon::detail
