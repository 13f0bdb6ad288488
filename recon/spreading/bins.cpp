#include "recon/spreading/bins.hpp"

#include <algorithm>

namespace recon::detail {

BinLayout::BinLayout(std::array<int, 3> shape, std::array<int, 3> shift, int halo)
    : shape_(shape), shift_(shift), halo_(halo) {
  for (int a = 0; a < 3; ++a)
    bins_[a] = ((shape[a] - 1) >> shift[a]) + 1;
  count_ = bins_[0] * bins_[1] * bins_[2];
}

std::array<int, 3> BinLayout::position(int bin) const {
  return {bin / bins_[2] / bins_[1], bin / bins_[2] % bins_[1], bin % bins_[2]};
}

std::array<int, 3> BinLayout::origin(int bin) const {
  const auto p = position(bin);
  return {p[0] << shift_[0], p[1] << shift_[1], p[2] << shift_[2]};
}

std::array<int, 3> BinLayout::size(int bin) const {
  const auto o = origin(bin);
  std::array<int, 3> size;
  for (int a = 0; a < 3; ++a)
    size[a] = std::min(1 << shift_[a], shape_[a] - o[a]);
  return size;
}

std::array<int, 3> BinLayout::extent(int bin) const {
  const auto o = origin(bin);
  std::array<int, 3> extent;
  for (int a = 0; a < 3; ++a)
    extent[a] = std::min((1 << shift_[a]) + halo_, shape_[a] - o[a]);
  return extent;
}

std::int64_t BinLayout::block_cells(int bin) const {
  const auto e = extent(bin);
  return std::int64_t{e[0]} * e[1] * e[2];
}

std::int64_t BinLayout::largest_block_cells() const { return block_cells(0); }

namespace {

// Samples per chunk at most: a bin holding more is split into near-equal runs. At most 64
// runs come from splitting, so the blocks they add stay few, and no run takes more than a
// sixty-fourth of the work.
std::int64_t largest_chunk(std::int64_t samples) {
  constexpr std::int64_t smallest = 4096;
  return std::max(smallest, (samples + 63) / 64);
}

} // namespace

double spreading_bytes(std::int64_t n, const BinLayout &layout, int floats_per_cell) {
  const double samples = static_cast<double>(n);
  // While sorting: a key per input sample and an index per sorted one, counts per bin for
  // every sorting thread.
  const double sorting = samples * (sizeof(std::uint32_t) + sizeof(std::int64_t)) +
                         8.0 * layout.count() * (team_size(n, 1 << 15) + 1);
  const double chunks = std::min<double>(layout.count(), samples) + 64;
  const double blocks =
      chunks * static_cast<double>(layout.largest_block_cells()) * floats_per_cell * sizeof(float);
  return sorting + blocks + chunks * (sizeof(Chunk) + sizeof(int));
}

std::vector<Chunk> make_chunks(const SortedSamples &sorted, const BinLayout &layout,
                               int floats_per_cell, std::vector<int> &first_chunk,
                               std::size_t &block_floats) {
  const std::int64_t most = largest_chunk(sorted.count);
  std::vector<Chunk> chunks;
  first_chunk.assign(std::size_t(layout.count()) + 1, 0);
  std::size_t floats = 0;
  for (int b = 0; b < layout.count(); ++b) {
    first_chunk[b] = static_cast<int>(chunks.size());
    const std::int64_t begin = sorted.bin_begin[b], count = sorted.bin_begin[b + 1] - begin;
    if (count == 0)
      continue;
    const std::int64_t runs = (count + most - 1) / most;
    const std::size_t size = std::size_t(layout.block_cells(b)) * floats_per_cell;
    for (std::int64_t r = 0; r < runs; ++r) {
      chunks.push_back({b, begin + count * r / runs, begin + count * (r + 1) / runs, floats});
      floats += size;
    }
  }
  first_chunk[layout.count()] = static_cast<int>(chunks.size());
  block_floats = floats;
  return chunks;
}

namespace {

struct Box {
  std::array<int, 3> lo, hi; // cells [lo, hi) per axis
};

// Adds the part of one block that falls inside `tile` to the grid.
void add_block(const Box &tile, const Box &block, const float *data, const BinLayout &layout,
               int floats_per_cell, float *grid) {
  Box overlap;
  for (int a = 0; a < 3; ++a) {
    overlap.lo[a] = std::max(tile.lo[a], block.lo[a]);
    overlap.hi[a] = std::min(tile.hi[a], block.hi[a]);
    if (overlap.lo[a] >= overlap.hi[a])
      return;
  }
  const auto &shape = layout.shape();
  const std::int64_t e1 = block.hi[1] - block.lo[1], e2 = block.hi[2] - block.lo[2];
  const std::size_t run = std::size_t(overlap.hi[2] - overlap.lo[2]) * floats_per_cell;
  for (std::int64_t z = overlap.lo[0]; z < overlap.hi[0]; ++z)
    for (std::int64_t y = overlap.lo[1]; y < overlap.hi[1]; ++y) {
      float *out = grid + ((z * shape[1] + y) * shape[2] + overlap.lo[2]) * floats_per_cell;
      const float *in =
          data + (((z - block.lo[0]) * e1 + (y - block.lo[1])) * e2 + overlap.lo[2] - block.lo[2]) *
                     floats_per_cell;
      for (std::size_t f = 0; f < run; ++f)
        out[f] += in[f];
    }
}

} // namespace

namespace {
constexpr int tiles_per_part = 4;
}

int tile_parts(const BinLayout &layout) {
  return (layout.count() + tiles_per_part - 1) / tiles_per_part;
}

void add_blocks(int part, const std::vector<Chunk> &chunks, const std::vector<int> &first_chunk,
                const float *blocks, const BinLayout &layout, int floats_per_cell, float *grid) {
  const auto &shape = layout.shape();
  const auto &bins = layout.bins();
  const int end = std::min(layout.count(), (part + 1) * tiles_per_part);
  for (int t = part * tiles_per_part; t < end; ++t) {
    const auto origin = layout.origin(t), size = layout.size(t), p = layout.position(t);
    const Box tile = {origin, {origin[0] + size[0], origin[1] + size[1], origin[2] + size[2]}};
    for (std::int64_t z = tile.lo[0]; z < tile.hi[0]; ++z)
      for (std::int64_t y = tile.lo[1]; y < tile.hi[1]; ++y)
        std::fill_n(grid + ((z * shape[1] + y) * shape[2] + tile.lo[2]) * floats_per_cell,
                    std::size_t(size[2]) * floats_per_cell, 0.0f);
    // The bins whose blocks reach this tile, in ascending bin order: the one before on each
    // axis (where there is one), then the tile's own.
    for (int d0 = 1; d0 >= 0; --d0)
      for (int d1 = 1; d1 >= 0; --d1)
        for (int d2 = 1; d2 >= 0; --d2) {
          const std::array<int, 3> q = {p[0] - d0, p[1] - d1, p[2] - d2};
          if (q[0] < 0 || q[1] < 0 || q[2] < 0)
            continue;
          const int b = (q[0] * bins[1] + q[1]) * bins[2] + q[2];
          const auto lo = layout.origin(b), e = layout.extent(b);
          const Box block = {lo, {lo[0] + e[0], lo[1] + e[1], lo[2] + e[2]}};
          for (int c = first_chunk[b]; c < first_chunk[b + 1]; ++c)
            add_block(tile, block, blocks + chunks[c].block, layout, floats_per_cell, grid);
        }
  }
}

} // namespace recon::detail
