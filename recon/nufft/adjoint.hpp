#pragma once
// The adjoint non-uniform FFT: from k-space samples at arbitrary positions to an image, by
// gridding onto an oversampled grid, a pruned FFT and deapodisation.

#include "recon/validation.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace recon {

struct NufftOptions {
  double oversampling = 2.0; // grid cells per image pixel along each axis, 1 to 4
  int kernel_width = 4;
  int table_size = 1024;
};

// images[r] (prod(shape) complex values, row-major, written in full) ~ the sum over the n
// samples s of weights[s] * kspace[r * n + s] * exp(-2 pi i k_s . x / shape), for every pixel x
// (index minus shape / 2 per axis) of each of the `rows` rows: the adjoint of the signal model
// exp(+2 pi i k . x) that vortiq simulates. `trajectory` holds (kx, ky) or (kx, ky, kz) per
// sample, in cycles per field of view (cells of the image grid, 0 at its centre; kx along the
// last axis of `shape`, which is (rows, columns) or (nz, ny, nx)); `weights` may be null.
//
// The samples are gridded with the Kaiser-Bessel kernel onto a grid of about
// oversampling * shape cells (the next even size with no prime factor above 7), transformed,
// cropped and divided by the kernel's continuous Fourier transform. The errors are those of
// the kernel (about 1e-3 of the image's peak for width 4 and 2x oversampling) and float32
// rounding. Requires 2 or 3 positive shape entries, a valid kernel width and table size, and
// an oversampling in [1, 4] whose grid holds fewer than 2^31 cells (std::invalid_argument
// otherwise); MemoryShortage when the grid and working memory exceed the machine's.
void nufft_adjoint(std::complex<float> *images, const std::complex<float> *kspace,
                   std::int64_t rows, const float *trajectory, const float *weights, std::int64_t n,
                   std::span<const int> shape, const NufftOptions &options = {});

// The oversampled grid of an image shape: per axis the smallest even size of at least
// oversampling * size whose prime factors are 2, 3, 5 and 7.
std::vector<int> nufft_grid_shape(std::span<const int> shape, double oversampling);

// Checks the arguments of nufft_adjoint (std::invalid_argument, MemoryShortage) without doing
// anything else; the bindings call it before they allocate the result.
void check_nufft_adjoint(std::int64_t rows, std::int64_t n, std::span<const int> shape,
                         const NufftOptions &options, double available = physical_memory());

} // namespace recon
