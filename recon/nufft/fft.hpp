#pragma once
// Single-precision discrete Fourier transforms on the OpenMP threads, built from FFTW's
// one-dimensional plans. A multi-dimensional grid is transformed axis by axis; lines along an
// axis other than the last are copied eight at a time into a small buffer first, because
// FFTW's estimated plans walk power-of-two strides straight through and run an order of
// magnitude slower there, while measured plans cost seconds to make.

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace recon {

// Transforms `batch` contiguous row-major complex64 arrays of `shape` (1 to 3 positive entries)
// in place over all their axes: X[k] = sum_j x[j] exp(-2 pi i j k / n) per axis, unnormalised
// (numpy.fft.fftn), or with exp(+...) and divided by the number of cells when `inverse`
// (numpy.fft.ifftn). Requires fewer than 2^31 cells per array (std::invalid_argument
// otherwise).
void fft(std::complex<float> *data, std::int64_t batch, std::span<const int> shape,
         bool inverse = false);

namespace detail {

// Index ranges [first, last) along one axis.
using AxisRanges = std::vector<std::array<int, 2>>;

// A row-major grid of (n0, n1, n2) cells inside a larger array: cell (i, j, k) is
// data[i * stride[0] + j * stride[1] + k].
struct GridView {
  std::complex<float> *data;
  std::array<int, 3> shape;
  std::array<std::int64_t, 2> stride;
  static GridView contiguous(std::complex<float> *data, const std::array<int, 3> &shape);
};

// Transforms in place the lines along `axis` of the grid whose indices on the two other axes
// lie in `select` (entry `axis` ignored): a pruned transform touches only the lines its result
// needs. `sign` is -1 (forward) or +1.
void transform_lines(const GridView &grid, int axis, int sign,
                     const std::array<AxisRanges, 3> &select);

} // namespace detail

} // namespace recon
