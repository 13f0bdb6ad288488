#include "accumulation.hpp"

#include <omp.h>

namespace recon::detail {

int accumulation_blocks(std::int64_t n, std::int64_t footprint, std::int64_t cells) {
  const std::int64_t threads = std::max(1, omp_get_max_threads());
  const std::int64_t affordable = n * footprint / std::max<std::int64_t>(cells, 1);
  return static_cast<int>(std::clamp<std::int64_t>(affordable, 1, threads));
}

PrivateGrids::PrivateGrids(float *first, int blocks, std::size_t floats)
    : first_(first), blocks_(blocks), floats_(floats),
      extra_(static_cast<std::size_t>(blocks - 1) * floats) {}

void PrivateGrids::reduce() {
  if (blocks_ == 1)
    return;
  // Tiles small enough that the running sum stays in L1 while every grid is added to it.
  constexpr std::int64_t tile = 2048;
  const auto floats = static_cast<std::int64_t>(floats_);
  const std::int64_t tiles = (floats + tile - 1) / tile;
#pragma omp parallel for schedule(static)
  for (std::int64_t t = 0; t < tiles; ++t) {
    const std::int64_t begin = t * tile, count = std::min(tile, floats - begin);
    float *sum = first_ + begin;
    for (int b = 1; b < blocks_; ++b) {
      const float *part = grid(b) + begin;
      for (std::int64_t c = 0; c < count; ++c)
        sum[c] += part[c];
    }
  }
}

} // namespace recon::detail
