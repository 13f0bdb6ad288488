#pragma once
// Lock-free accumulation into thread-private grids: samples are split into contiguous blocks,
// block b is scattered into grid b, and the grids are summed cell by cell in block order. For
// a given number of blocks the result is bit-identical whatever the scheduling.
//
// Grids are cleared lazily in tiles: a block clears a tile when its first sample reaches it,
// and the reduction skips the tiles a block never reached. A skipped tile holds zeros, and
// adding +0 leaves a sum unchanged (a cell that starts at +0 can never become -0), so the
// result equals the full sum to the last bit, while a trajectory with locality (spokes,
// spiral interleaves) makes each thread clear, cache and add only its own part of the grid.

#include "parallel.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace recon::detail {

// Uninitialised, 64-byte aligned memory; throws std::bad_alloc when it cannot be had. Buffers
// up to glibc's largest dynamic mmap threshold (32 MiB) come from malloc, aligned inside:
// freed heap memory is then reused on the next call instead of fresh pages being faulted in
// every time, as the aligned allocation path does. Larger ones (the private grids of a 3D
// problem) are mapped directly and advised to use transparent huge pages, which cuts the page
// faults of their first touch by a factor of 512.
class RawBuffer {
public:
  RawBuffer() = default;
  explicit RawBuffer(std::size_t bytes);
  ~RawBuffer();
  RawBuffer(RawBuffer &&other) noexcept { swap(other); }
  RawBuffer &operator=(RawBuffer &&other) noexcept {
    RawBuffer(std::move(other)).swap(*this);
    return *this;
  }
  void *data() const { return data_; }

private:
  void swap(RawBuffer &other) noexcept {
    std::swap(block_, other.block_);
    std::swap(mapped_, other.mapped_);
    std::swap(data_, other.data_);
  }
  void *block_ = nullptr;
  std::size_t mapped_ = 0; // bytes mapped, 0 for malloc memory
  void *data_ = nullptr;
};

// An uninitialised array of `count` elements of an implicit-lifetime type in a RawBuffer.
template <class T> class Buffer {
public:
  Buffer() = default;
  explicit Buffer(std::size_t count) : raw_(bytes(count)) {}
  T *data() { return static_cast<T *>(raw_.data()); }
  const T *data() const { return static_cast<const T *>(raw_.data()); }
  T &operator[](std::size_t i) { return data()[i]; }
  const T &operator[](std::size_t i) const { return data()[i]; }

private:
  static std::size_t bytes(std::size_t count) {
    if (count > (SIZE_MAX >> 1) / sizeof(T))
      throw std::bad_alloc();
    return count * sizeof(T);
  }
  RawBuffer raw_;
};

using FloatBuffer = Buffer<float>;

// A grid shape of 1 to 3 axes as three, the missing leading ones of size 1: a 2D grid is one
// plane.
inline std::array<int, 3> volume_of(std::span<const int> shape) {
  std::array<int, 3> volume = {1, 1, 1};
  std::copy(shape.begin(), shape.end(), volume.end() - shape.size());
  return volume;
}

struct SampleBlock {
  std::int64_t begin;
  std::int64_t end;
};

// Block b of `blocks` contiguous, near-equal blocks of n samples (the first n % blocks blocks
// one sample longer), the partition of an OpenMP static schedule.
inline SampleBlock sample_block(std::int64_t n, int blocks, int b) {
  const std::int64_t base = n / blocks, extra = n % blocks;
  const std::int64_t begin = b * base + std::min<std::int64_t>(b, extra);
  return {begin, begin + base + (b < extra ? 1 : 0)};
}

// Number of accumulation blocks for n samples touching `footprint` cells each on a grid of
// `cells` cells: one per OpenMP thread, but no more than the samples' work pays for, since
// each extra block may cost a grid to clear and to add. Depends only on its arguments and the
// thread count, so results stay reproducible for a given thread count.
int accumulation_blocks(std::int64_t n, std::int64_t footprint, std::int64_t cells);

// The same for n samples of a kernel `kernel_width` cells wide on every axis of `shape`.
int accumulation_blocks_on_grid(std::int64_t n, int kernel_width, std::span<const int> shape);

// Row-major grid of (n0, n1, n2) cells (a 2D grid is (1, n0, n1)) of `floats_per_cell` floats,
// cut into tiles of 8 x 8 x 32 cells (fewer at the far edges). A grid holds fewer than 2^31
// cells, so tile numbers fit an int (there are no more tiles than cells); cell coordinates and
// offsets are 64-bit, since the end of an axis's last tile, (t + 1) << shift, passes 2^31 - 1
// on an axis of more than 2^31 - 32 cells.
class TileLayout {
public:
  static constexpr std::array<int, 3> shift = {3, 3, 5};

  TileLayout(std::array<int, 3> shape, int floats_per_cell);
  int count() const { return count_; }
  std::size_t floats() const { return floats_; }
  int index(int t0, int t1, int t2) const { return (t0 * tiles_[1] + t1) * tiles_[2] + t2; }

  // Calls f(first float, float count) for each contiguous run of the tile's cells.
  template <class F> void for_each_run(int tile, F &&f) const {
    const std::int64_t t2 = tile % tiles_[2], t1 = tile / tiles_[2] % tiles_[1];
    const std::int64_t t0 = tile / tiles_[2] / tiles_[1];
    const std::int64_t z1 = std::min(shape_[0], (t0 + 1) << shift[0]);
    const std::int64_t y1 = std::min(shape_[1], (t1 + 1) << shift[1]);
    const std::int64_t x0 = t2 << shift[2], x1 = std::min(shape_[2], (t2 + 1) << shift[2]);
    const std::size_t run = std::size_t(x1 - x0) * floats_per_cell_;
    for (std::int64_t z = t0 << shift[0]; z < z1; ++z)
      for (std::int64_t y = t1 << shift[1]; y < y1; ++y)
        f(std::size_t((z * shape_[1] + y) * shape_[2] + x0) * floats_per_cell_, run);
  }

private:
  std::array<std::int64_t, 3> shape_;
  std::array<int, 3> tiles_;
  int count_;
  int floats_per_cell_;
  std::size_t floats_;
};

// One block's grid as its scatter sees it: cells may only be written after `cover` has
// cleared the tiles holding them.
class BlockGrid {
public:
  BlockGrid(float *data, std::uint8_t *touched, const TileLayout &layout)
      : data_(data), touched_(touched), layout_(&layout) {}
  float *data() const { return data_; }

  // Makes the cell box [lo, hi] (inclusive, per axis, non-empty) writable. Consecutive
  // samples mostly share their tiles, so the last box is remembered.
  void cover(std::array<int, 3> lo, std::array<int, 3> hi) {
    std::array<int, 6> box;
    for (int a = 0; a < 3; ++a) {
      box[2 * a] = lo[a] >> TileLayout::shift[a];
      box[2 * a + 1] = hi[a] >> TileLayout::shift[a];
    }
    if (box != last_)
      cover_tiles(box);
  }

private:
  void cover_tiles(const std::array<int, 6> &box);

  float *data_;
  std::uint8_t *touched_;
  const TileLayout *layout_;
  std::array<int, 6> last_ = {-1, -1, -1, -1, -1, -1};
};

// The grids of one accumulation: grid 0 is the caller's (it ends up holding the sum), grids
// 1..blocks-1 are private.
class PrivateGrids {
public:
  PrivateGrids(float *first, int blocks, const TileLayout &layout);
  int blocks() const { return blocks_; }

  // Starts an accumulation: every tile of every grid counts as not yet cleared.
  void restart() { std::fill(touched_.begin(), touched_.end(), std::uint8_t{0}); }
  BlockGrid block(int b) { return BlockGrid(grid(b), touched_.data() + b * stride_, layout_); }

  // grid(0)[c] = ((grid(0)[c] + grid(1)[c]) + grid(2)[c]) + ..., tile by tile in parallel, the
  // tiles no block reached set to zero. Then finish(tile, reached) runs on the same thread;
  // which thread reduces a tile is not fixed.
  template <class Finish> void reduce(Finish &&finish) {
    constexpr int tiles_per_part = 4;
    const int parts = (layout_.count() + tiles_per_part - 1) / tiles_per_part;
    const int team = team_size(std::int64_t(blocks_) * layout_.floats(), 1 << 16);
    for_each_part(parts, team, [&](int part) {
      const int end = std::min(layout_.count(), (part + 1) * tiles_per_part);
      for (int t = part * tiles_per_part; t < end; ++t)
        finish(t, reduce_tile(t));
    });
  }
  void reduce() {
    reduce([](int, bool) {});
  }

private:
  float *grid(int b) { return b == 0 ? first_ : extra_.data() + (b - 1) * layout_.floats(); }
  bool reduce_tile(int tile);

  float *first_;
  int blocks_;
  const TileLayout &layout_;
  std::size_t stride_;
  std::vector<std::uint8_t> touched_;
  FloatBuffer extra_;
};

} // namespace recon::detail
