#include "accumulation.hpp"

#include "common/thread_count.hpp"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace recon::detail {

RawBuffer::RawBuffer(std::size_t bytes) {
  if (bytes == 0)
    return;
  constexpr std::size_t alignment = 64;
  if (bytes > SIZE_MAX - alignment)
    throw std::bad_alloc();
#if defined(__linux__)
  constexpr std::size_t largest_reused = std::size_t{32} << 20;
  if (bytes > largest_reused) {
    block_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block_ == MAP_FAILED) {
      block_ = nullptr;
      throw std::bad_alloc();
    }
    mapped_ = bytes;
    madvise(block_, bytes, MADV_HUGEPAGE); // advice only: ignore a kernel without it
    data_ = block_;
    return;
  }
#endif
  block_ = std::malloc(bytes + alignment);
  if (!block_)
    throw std::bad_alloc();
  const auto address = reinterpret_cast<std::uintptr_t>(block_);
  data_ = reinterpret_cast<void *>((address + alignment - 1) & ~(alignment - 1));
}

RawBuffer::~RawBuffer() {
#if defined(__linux__)
  if (mapped_) {
    munmap(block_, mapped_);
    return;
  }
#endif
  std::free(block_);
}

int accumulation_blocks(std::int64_t n, std::int64_t footprint, std::int64_t cells) {
  const std::int64_t threads = vortiq::thread_count();
  const std::int64_t affordable = n * footprint / std::max<std::int64_t>(cells, 1);
  return static_cast<int>(std::clamp<std::int64_t>(affordable, 1, threads));
}

int accumulation_blocks_on_grid(std::int64_t n, int kernel_width, std::span<const int> shape) {
  std::int64_t cells = 1, footprint = 1;
  for (int extent : shape) {
    cells *= extent;
    footprint *= kernel_width;
  }
  return accumulation_blocks(n, footprint, cells);
}

TileLayout::TileLayout(std::array<int, 3> shape, int floats_per_cell)
    : shape_{shape[0], shape[1], shape[2]}, floats_per_cell_(floats_per_cell) {
  for (int a = 0; a < 3; ++a)
    tiles_[a] = ((shape[a] - 1) >> shift[a]) + 1;
  count_ = tiles_[0] * tiles_[1] * tiles_[2];
  floats_ = std::size_t(shape[0]) * shape[1] * shape[2] * floats_per_cell;
}

void BlockGrid::cover_tiles(const std::array<int, 6> &box) {
  last_ = box;
  for (int t0 = box[0]; t0 <= box[1]; ++t0)
    for (int t1 = box[2]; t1 <= box[3]; ++t1)
      for (int t2 = box[4]; t2 <= box[5]; ++t2) {
        const int tile = layout_->index(t0, t1, t2);
        if (touched_[tile])
          continue;
        touched_[tile] = 1;
        layout_->for_each_run(
            tile, [&](std::size_t first, std::size_t n) { std::fill_n(data_ + first, n, 0.0f); });
      }
}

PrivateGrids::PrivateGrids(float *first, int blocks, const TileLayout &layout)
    : first_(first), blocks_(blocks), layout_(layout),
      // Each block's flags on their own cache lines: blocks set them concurrently.
      stride_((std::size_t(layout.count()) + 63) / 64 * 64), touched_(stride_ * blocks, 0),
      extra_(std::size_t(blocks - 1) * layout.floats()) {}

bool PrivateGrids::reduce_tile(int tile) {
  float *sum = first_;
  bool reached = touched_[tile] != 0;
  for (int b = 1; b < blocks_; ++b) {
    if (!touched_[b * stride_ + tile])
      continue;
    const float *part = grid(b);
    layout_.for_each_run(tile, [&](std::size_t first, std::size_t n) {
      if (reached)
        for (std::size_t c = first; c < first + n; ++c)
          sum[c] += part[c];
      else
        std::copy_n(part + first, n, sum + first);
    });
    reached = true;
  }
  if (!reached)
    layout_.for_each_run(
        tile, [&](std::size_t first, std::size_t n) { std::fill_n(sum + first, n, 0.0f); });
  return reached;
}

} // namespace recon::detail
