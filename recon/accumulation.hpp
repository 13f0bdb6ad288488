#pragma once
// Lock-free accumulation into thread-private grids: samples are split into contiguous blocks,
// block b is scattered into grid b, and the grids are summed cell by cell in block order. For
// a given number of blocks the result is bit-identical whatever the scheduling.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace recon::detail {

// Uninitialised, 64-byte aligned array of floats; throws std::bad_alloc when the memory cannot
// be had.
class FloatBuffer {
public:
  explicit FloatBuffer(std::size_t count)
      : data_(count ? static_cast<float *>(
                          ::operator new (count * sizeof(float), std::align_val_t{64}))
                    : nullptr) {}
  float *data() { return data_.get(); }
  const float *data() const { return data_.get(); }

private:
  struct Free {
    void operator()(float *p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  std::unique_ptr<float[], Free> data_;
};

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
// each extra block costs a grid to clear and to add. Depends only on its arguments and the
// thread count, so results stay reproducible for a given thread count.
int accumulation_blocks(std::int64_t n, std::int64_t footprint, std::int64_t cells);

// The grids of one accumulation: grid 0 is the caller's (it ends up holding the sum), grids
// 1..blocks-1 are private. Each holds `floats` floats.
class PrivateGrids {
public:
  PrivateGrids(float *first, int blocks, std::size_t floats);
  int blocks() const { return blocks_; }
  std::size_t floats() const { return floats_; }
  float *grid(int b) { return b == 0 ? first_ : extra_.data() + (b - 1) * floats_; }

  // Sets grid b to zero (called by the thread that scatters block b, so that its pages
  // are first touched there).
  void clear(int b) { std::fill_n(grid(b), floats_, 0.0f); }

  // grid(0)[c] = ((grid(0)[c] + grid(1)[c]) + grid(2)[c]) + ..., in parallel over cells.
  void reduce();

private:
  float *first_;
  int blocks_;
  std::size_t floats_;
  FloatBuffer extra_;
};

} // namespace recon::detail
