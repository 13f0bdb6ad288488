#pragma once
// Single-precision discrete Fourier transforms on the OpenMP threads, built from FFTW's
// one-dimensional plans. A multi-dimensional grid is transformed axis by axis; lines along an
// axis other than the last are copied eight at a time into a small buffer first, because
// FFTW's estimated plans walk power-of-two strides straight through and run an order of
// magnitude slower there, while measured plans cost seconds to make.

#include "recon/accumulation.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

struct fftwf_plan_s;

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

// The transforms, in place, of the lines along `axis` of a grid whose indices on the two
// other axes lie in `select` (entry `axis` ignored), as parts of work: a pruned transform
// touches only the lines its result needs. `sign` is -1 (forward) or +1. Each part transforms
// up to eight lines; run(part, buffer) needs a buffer of buffer_size() values of its own.
class LineTransform {
public:
  LineTransform(const GridView &grid, int axis, int sign, const std::array<AxisRanges, 3> &select);
  int parts() const { return static_cast<int>(blocks_.size()); }
  std::size_t buffer_size() const;
  void run(int part, std::complex<float> *buffer) const;

private:
  struct Block {
    std::int64_t first; // offset of the first line's first element
    int lines;
    fftwf_plan_s *plan; // rows: the plan for their alignment
  };
  GridView grid_;
  int axis_;
  int sign_;
  std::vector<Block> blocks_;
  fftwf_plan_s *buffer_plan_ = nullptr; // other axes: the plan of the buffered lines
};

// One buffer per thread of a team.
class LineBuffers {
public:
  LineBuffers(int team, std::size_t size);
  std::complex<float> *of_this_thread();

private:
  std::vector<Buffer<std::complex<float>>> buffers_;
};

} // namespace detail

} // namespace recon
