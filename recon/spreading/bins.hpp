#pragma once
// Bin-sorted spreading. The grid is cut into bins; the samples are sorted stably into the bin
// that holds the first cell of their footprint; the samples of a bin are spread into a small
// block that holds the bin and the cells their footprints reach beyond it; and every grid cell
// becomes the sum of the blocks that hold it, in bin order. A block fits a core's cache where
// a whole grid would not, no two threads ever write one cell, and the order of every sum
// depends on the samples and the grid alone, so results are bit-identical for every thread
// count.

#include "recon/accumulation.hpp"
#include "recon/parallel.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace recon::detail {

// A grid of (n0, n1, n2) cells (a 2D grid is (1, n0, n1)) cut into bins of 2^shift cells per
// axis (fewer at the far edges). The block of a bin starts at the bin's first cell and reaches
// `halo` cells past its end on every axis, clipped to the grid; the halo never exceeds a bin
// on an axis with more than one bin, so a cell lies in the blocks of its own bin and of the
// bins just before it on each axis only.
class BinLayout {
public:
  BinLayout(std::array<int, 3> shape, std::array<int, 3> shift, int halo);

  int count() const { return count_; }
  const std::array<int, 3> &shape() const { return shape_; }
  const std::array<int, 3> &bins() const { return bins_; }
  const std::array<int, 3> &shift() const { return shift_; }

  int index(const std::array<int, 3> &cell) const {
    return ((cell[0] >> shift_[0]) * bins_[1] + (cell[1] >> shift_[1])) * bins_[2] +
           (cell[2] >> shift_[2]);
  }
  std::array<int, 3> position(int bin) const; // bin coordinates per axis
  std::array<int, 3> origin(int bin) const;   // first cell
  std::array<int, 3> size(int bin) const;     // cells of the bin itself
  std::array<int, 3> extent(int bin) const;   // cells of its block
  std::int64_t block_cells(int bin) const;
  std::int64_t largest_block_cells() const;

private:
  std::array<int, 3> shape_;
  std::array<int, 3> shift_;
  std::array<int, 3> bins_;
  int halo_;
  int count_;
};

// The samples of a trajectory in bin order, within a bin in input order, by their input index;
// samples that reach no cell are left out.
struct SortedSamples {
  std::int64_t count = 0;
  Buffer<std::int64_t> source;
  std::vector<std::int64_t> bin_begin; // count() + 1 entries: bin b holds [b, b + 1)
};

// A run of one bin's sorted samples spread into one block. Bins with many samples are split,
// so that a trajectory crowding a few bins (the centre of radial k-space) still keeps every
// thread busy; the split depends on the counts alone.
struct Chunk {
  int bin;
  std::int64_t begin;
  std::int64_t end;
  std::size_t block; // first float of its block
};

// Bytes that sorting n samples and spreading them into blocks of floats_per_cell floats per
// cell may take at most.
double spreading_bytes(std::int64_t n, const BinLayout &layout, int floats_per_cell);

// The key of a sample that reaches no cell.
inline constexpr std::uint32_t dropped_sample = ~std::uint32_t{0};

// Sorts samples 0..n-1 into the bins. keys(begin, end, key) writes for each sample of
// [begin, end) the bin of the first cell of its footprint, or dropped_sample. Stable whatever
// the thread count.
template <class Keys>
SortedSamples sort_into_bins(std::int64_t n, const BinLayout &layout, Keys &&keys) {
  const int parts = team_size(n, 1 << 15);
  const int bins = layout.count();
  std::vector<std::int64_t> offsets(std::size_t(parts) * bins, 0);
  Buffer<std::uint32_t> key(static_cast<std::size_t>(n));
  SortedSamples out;
  out.bin_begin.resize(std::size_t(bins) + 1);
  out.source = Buffer<std::int64_t>(static_cast<std::size_t>(n)); // room for all, kept or not
  auto count = [&](int p) {
    const SampleBlock range = sample_block(n, parts, p);
    keys(range.begin, range.end, key.data());
    std::int64_t *counts = offsets.data() + std::size_t(p) * bins;
    for (std::int64_t s = range.begin; s < range.end; ++s)
      if (key[s] != dropped_sample)
        ++counts[key[s]];
  };
  // Part p's samples of bin b follow those of every part in bins before b and those of the
  // parts before p in b: the input order. Each part works out its own start in every bin.
  auto scatter = [&](int p) {
    std::vector<std::int64_t> next(bins);
    std::int64_t total = 0;
    for (int b = 0; b < bins; ++b) {
      if (p == 0)
        out.bin_begin[b] = total;
      for (int q = 0; q < parts; ++q) {
        if (q == p)
          next[b] = total;
        total += offsets[std::size_t(q) * bins + b];
      }
    }
    if (p == 0)
      out.bin_begin[bins] = out.count = total;
    const SampleBlock range = sample_block(n, parts, p);
    for (std::int64_t s = range.begin; s < range.end; ++s)
      if (key[s] != dropped_sample)
        out.source[next[key[s]]++] = s;
  };
  for_each_part_in_phases(parts, {{parts, count}, {parts, scatter}});
  return out;
}

// The chunks of the sorted samples in (bin, run) order, with their blocks laid out one after
// the other (floats_per_cell floats per cell); first_chunk gets count() + 1 entries.
std::vector<Chunk> make_chunks(const SortedSamples &sorted, const BinLayout &layout,
                               int floats_per_cell, std::vector<int> &first_chunk,
                               std::size_t &block_floats);

// The tiles of the grid (one per bin) in parts of a few; add_blocks(part, ...) writes every
// cell of a part's tiles as +0 plus the blocks that hold it, in chunk order.
int tile_parts(const BinLayout &layout);
void add_blocks(int part, const std::vector<Chunk> &chunks, const std::vector<int> &first_chunk,
                const float *blocks, const BinLayout &layout, int floats_per_cell, float *grid);

// Floats past the end of the last block that a kernel may read and write back unchanged.
inline constexpr std::size_t block_slack = 16;

// Spreads every chunk into its block with spread(chunk, block, block extent), the block zeroed
// first, then sums the blocks into `grid` (written in full). `work` (cell updates) sizes the
// thread team.
template <class SpreadChunk>
void spread_into_grid(const SortedSamples &sorted, const BinLayout &layout, int floats_per_cell,
                      std::int64_t work, float *grid, SpreadChunk &&spread) {
  std::vector<int> first_chunk;
  std::size_t block_floats = 0;
  const std::vector<Chunk> chunks =
      make_chunks(sorted, layout, floats_per_cell, first_chunk, block_floats);
  FloatBuffer blocks(block_floats + block_slack);
  const auto &shape = layout.shape();
  const std::int64_t cells = std::int64_t{shape[0]} * shape[1] * shape[2];
  const int parts = static_cast<int>(chunks.size());
  const int team = std::max(std::min(parts, team_size(work, 1 << 16)),
                            team_size(cells * floats_per_cell, 1 << 16));
  for_each_part_in_phases(
      team, {{parts,
              [&](int c) {
                const Chunk &chunk = chunks[c];
                float *block = blocks.data() + chunk.block;
                std::fill_n(block, layout.block_cells(chunk.bin) * floats_per_cell, 0.0f);
                spread(chunk, block, layout.extent(chunk.bin));
              }},
             {tile_parts(layout), [&](int part) {
                add_blocks(part, chunks, first_chunk, blocks.data(), layout, floats_per_cell, grid);
              }}});
}

} // namespace recon::detail
