#pragma once
// The four grey images shown for one slice: magnitude, phase, real and negated imaginary.

#include "aligned_buffer.hpp"
#include "image_volume.hpp"
#include "viewer_config.hpp"

#include <cstdint>

namespace kview {

struct DisplayImages {
  explicit DisplayImages(int image_size);

  int size; // M: each image is M x M bytes, row 0 at the top
  AlignedBuffer<std::uint8_t> magnitude, phase, real, imaginary;
};

// Contract: fills the four images from slice config.display_index of `volume`. Every value is
// computed in double precision from the 32-bit floats and truncated towards zero:
//   magnitude  hi = max(-1, |z|), lo = min(1, |z|) over the slice,
//              r = hi - lo + magnitude_margin, byte = trunc(|z| / r x 255), saturated at 255
//              (the minimum is part of r but not subtracted from the value);
//   phase      trunc((phi - 3141.5926535900003) / 6283.185407 x 255), its low 8 bits;
//   real, imaginary (the imaginary panel shows -im) on a common scale with B = signed_bound:
//              hi = max(-B, v), lo = min(B, v), r = max(r_real, r_imag) with
//              r_x = hi_x - lo_x + 0.0001, byte = trunc((v - lo) / r x 255), its low 8 bits.
// Values that are not numbers give 0.
void prepare_display(const ImageVolume &volume, const ViewerConfig &config, DisplayImages &images);

// The grey level a byte is shown with: the window's palette has 128 greys, entry i being
// (2i, 2i, 2i), picked by the byte halved.
inline constexpr std::uint8_t displayed_grey(std::uint8_t byte) {
  return static_cast<std::uint8_t>(byte & 0xFEu);
}

} // namespace kview
