#pragma once
// Placement of the raw file's lines into the Cartesian k-space volume.

#include "image_volume.hpp"
#include "viewer_config.hpp"

#include <span>

namespace kview {

// Where line L of the file goes: slice z, row y (for the one-line-per-row layouts).
struct LinePosition {
  int z;
  int y;
};

// Contract: for the Cartesian, Interleaved and FastSpinEcho layouts, the slice and row of
// file line `line` (0 <= line < N x Z):
//   Cartesian    z = 0, y = L;
//   Interleaved  z = L mod Z, y = L div Z;
//   FastSpinEcho train t = L div 8, echo e = L mod 8, z = t mod Z, shot p = t div Z,
//                h = N / 16; T2W: y = h e + p (p < h) or (N - h) - h e + (p - h);
//                PDW: y = (N/2 - h) - h e + p (p < h) or N/2 + h e + (p - h).
LinePosition line_position(const ViewerConfig &config, int line);

// Contract: `input` holds 2 x N x N x Z floats, sample s being (input[2s], input[2s+1]).
// Writes every sample's real part to volume.real and imaginary part to volume.imag at the
// position the layout gives; sample x of a line goes to column x, except for EchoPlanar,
// which first clears the whole volume, puts line L at row (M - N)/2 + L, columns
// (M - N)/2 .. (M + N)/2 - 1, and reverses odd lines about their centre sample (column
// offset + x takes sample (N - x) mod N). Volume maps sample s to z = s div N^2,
// y = (s div N) mod N, x = s mod N. `threads` 0 uses the OpenMP default.
void place_lines(const ViewerConfig &config, std::span<const float> input, ImageVolume &volume,
                 int threads = 0);

} // namespace kview
