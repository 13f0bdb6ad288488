#pragma once
// The centred, unitary inverse Fourier transform of MRD reconstruction: k = 0 at index n / 2 of
// every axis in, the image centre at n / 2 out, as fftshift(ifftn(ifftshift(k), norm="ortho"))
// computes it and as BART's `fft -u -i` does. Single precision through FFTW's multi-threaded
// plans, any length.

#include <array>
#include <complex>
#include <cstddef>
#include <span>

namespace recon {

// Transforms `volumes` consecutive volumes of size[2] x size[1] x size[0] values (x fastest) in
// place along every axis longer than 1, on `threads` threads (the kit's thread rule: 0 for the
// default). The result does not depend on the thread count beyond FFTW's own rounding, which
// is the same for a given plan.
void centred_inverse_fft(std::span<std::complex<float>> values, std::size_t volumes,
                         const std::array<int, 3> &size, int threads = 0);

} // namespace recon
