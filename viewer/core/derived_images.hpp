#pragma once
// Magnitude and phase of the transformed volume.

#include "image_volume.hpp"

#include <span>

namespace kview {

// Contract: for every voxel, magnitude = sqrt(re^2 + im^2) and phase = atan2(im, re) x 1000
// (milliradians, within +-3141.59...), each computed in double precision from the 32-bit
// values and rounded once to a 32-bit float. `threads` 0 uses the OpenMP default.
void compute_derived_images(ImageVolume &volume, int threads = 0);

// The same over any four arrays of one length.
void compute_derived_images(std::span<const float> real, std::span<const float> imag,
                            std::span<float> magnitude, std::span<float> phase, int threads = 0);

} // namespace kview
