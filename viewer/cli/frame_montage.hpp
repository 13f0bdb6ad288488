#pragma once
// A grey picture of many images side by side, rows of them, each at its own resolution: every
// frame of a reconstruction at a glance.

#include <cstdint>
#include <span>
#include <vector>

namespace kview {

struct Montage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels; // row 0 at the top
};

// Contract: the `count` images of width x height values in `values` (one after the other, x
// fastest) in rows of ceil(sqrt(count)) images, image 0 top left, a one-pixel black gap between
// them; every value as grey round(255 v / largest) with `largest` the largest finite value of
// all (black for NaN, below 0 and where the largest is not above 0).
Montage magnitude_montage(std::span<const float> values, int width, int height, int count);

} // namespace kview
