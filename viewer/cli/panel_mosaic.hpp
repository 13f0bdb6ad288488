#pragma once
// The four display panels as one grey picture, laid out as in the window: magnitude and
// phase on top, real and negated imaginary below, each 256 x 256 (a 128 image as 2 x 2
// blocks), in the grey levels the window's palette shows.

#include "display.hpp"

#include <cstdint>
#include <vector>

namespace kview {

inline constexpr int mosaic_panel = 256;
inline constexpr int mosaic_size = 2 * mosaic_panel;

// Contract: a mosaic_size x mosaic_size image, row 0 at the top; pixel (x, y) of panel p is
// displayed_grey(byte (x * M / 256, y * M / 256) of image p).
std::vector<std::uint8_t> panel_mosaic(const DisplayImages &images);

} // namespace kview
