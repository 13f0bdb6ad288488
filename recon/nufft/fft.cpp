#include "recon/nufft/fft.hpp"

#include "recon/accumulation.hpp"
#include "recon/parallel.hpp"
#include "recon/validation.hpp"

#include <fftw3.h>
#include <omp.h>

#include <algorithm>
#include <compare>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace recon {

namespace detail {

namespace {

// Lines of a transform: `howmany` of length n, elements `stride` apart, lines `distance` apart,
// at pointers whose FFTW alignment class is `alignment`.
struct PlanKey {
  int n, howmany, stride, distance, sign, alignment;
  auto operator<=>(const PlanKey &) const = default;
};

// FFTW's planner is not thread-safe, so plans are made under one lock; they are kept for the
// life of the process, one per layout in use. Estimated plans never touch the array they are
// made on, and run on any array of the same alignment class.
fftwf_plan plan_for(const PlanKey &key, std::complex<float> *data) {
  static std::mutex lock;
  static std::map<PlanKey, fftwf_plan> plans;
  const std::lock_guard guard(lock);
  if (const auto found = plans.find(key); found != plans.end())
    return found->second;
  const fftw_iodim length{key.n, key.stride, key.stride};
  const fftw_iodim lines{key.howmany, key.distance, key.distance};
  auto *p = reinterpret_cast<fftwf_complex *>(data);
  const fftwf_plan plan = fftwf_plan_guru_dft(1, &length, 1, &lines, p, p, key.sign, FFTW_ESTIMATE);
  if (!plan)
    throw std::runtime_error("FFTW could not plan transforms of " + std::to_string(key.n) +
                             " points");
  plans.emplace(key, plan);
  return plan;
}

void execute(const PlanKey &layout, std::complex<float> *data) {
  PlanKey key = layout;
  key.alignment = fftwf_alignment_of(reinterpret_cast<float *>(data));
  auto *p = reinterpret_cast<fftwf_complex *>(data);
  fftwf_execute_dft(plan_for(key, data), p, p);
}

constexpr int block_lines = 8;

// Rows (lines along the last axis) of the selected (i, j), in runs of consecutive rows.
void transform_rows(const GridView &grid, int sign, const std::array<AxisRanges, 3> &select) {
  struct Run {
    std::int64_t first; // offset of the run's first element
    int rows;
  };
  std::vector<Run> runs;
  for (const auto &[i0, i1] : select[0])
    for (int i = i0; i < i1; ++i)
      for (const auto &[j0, j1] : select[1])
        for (int j = j0; j < j1; j += block_lines)
          runs.push_back({i * grid.stride[0] + j * grid.stride[1], std::min(block_lines, j1 - j)});
  const int n = grid.shape[2];
  const int distance = static_cast<int>(grid.stride[1]);
  const int parts = static_cast<int>(runs.size());
  for_each_part(parts, team_size(std::int64_t{parts} * block_lines * n, 1 << 15), [&](int r) {
    execute({n, runs[r].rows, 1, distance, sign, 0}, grid.data + runs[r].first);
  });
}

// Lines along axis 0 or 1, eight adjacent ones (along the last axis) at a time through a
// buffer in which they lie eight elements apart.
void transform_columns(const GridView &grid, int axis, int sign,
                       const std::array<AxisRanges, 3> &select) {
  const int other = 1 - axis; // the remaining axis besides the last
  const std::int64_t stride = grid.stride[axis], other_stride = grid.stride[other];
  struct Block {
    std::int64_t first; // offset of line 0's first element
    int lines;
  };
  std::vector<Block> blocks;
  for (const auto &[o0, o1] : select[other])
    for (int o = o0; o < o1; ++o)
      for (const auto &[x0, x1] : select[2])
        for (int x = x0; x < x1; x += block_lines)
          blocks.push_back({o * other_stride + x, std::min(block_lines, x1 - x)});
  const int n = grid.shape[axis];
  const int parts = static_cast<int>(blocks.size());
  const int team = team_size(std::int64_t{parts} * block_lines * n, 1 << 15);
  std::vector<Buffer<std::complex<float>>> buffers;
  for (int t = 0; t < team; ++t)
    buffers.emplace_back(std::size_t(n) * block_lines);
  for_each_part(parts, team, [&](int b) {
    std::complex<float> *buffer = buffers[omp_get_thread_num()].data();
    std::complex<float> *line = grid.data + blocks[b].first;
    const std::size_t bytes = std::size_t(blocks[b].lines) * sizeof(std::complex<float>);
    for (int k = 0; k < n; ++k)
      std::memcpy(buffer + std::size_t(k) * block_lines, line + k * stride, bytes);
    execute({n, block_lines, block_lines, 1, sign, 0}, buffer);
    for (int k = 0; k < n; ++k)
      std::memcpy(line + k * stride, buffer + std::size_t(k) * block_lines, bytes);
  });
}

} // namespace

GridView GridView::contiguous(std::complex<float> *data, const std::array<int, 3> &shape) {
  return {data, shape, {std::int64_t{shape[1]} * shape[2], shape[2]}};
}

void transform_lines(const GridView &grid, int axis, int sign,
                     const std::array<AxisRanges, 3> &select) {
  if (grid.shape[axis] == 1)
    return; // the transform of one point is itself
  if (axis == 2)
    transform_rows(grid, sign, select);
  else
    transform_columns(grid, axis, sign, select);
}

} // namespace detail

void fft(std::complex<float> *data, std::int64_t batch, std::span<const int> shape, bool inverse) {
  if (shape.empty() || shape.size() > 3)
    throw std::invalid_argument("a transform has 1 to 3 axes, got " + std::to_string(shape.size()));
  check_grid_shape(shape, "shape");
  std::array<int, 3> volume = {1, 1, 1};
  std::copy(shape.begin(), shape.end(), volume.end() - shape.size());
  std::array<detail::AxisRanges, 3> all;
  for (int a = 0; a < 3; ++a)
    all[a] = {{0, volume[a]}};
  const std::int64_t cells = std::int64_t{volume[0]} * volume[1] * volume[2];
  const int sign = inverse ? FFTW_BACKWARD : FFTW_FORWARD;
  for (std::int64_t b = 0; b < batch; ++b) {
    std::complex<float> *grid = data + b * cells;
    for (int axis = 2; axis >= 0; --axis)
      detail::transform_lines(detail::GridView::contiguous(grid, volume), axis, sign, all);
    if (!inverse)
      continue;
    const float scale = static_cast<float>(1.0 / static_cast<double>(cells));
    constexpr std::int64_t part_cells = 1 << 14;
    const int parts = static_cast<int>((cells + part_cells - 1) / part_cells);
    detail::for_each_part(parts, detail::team_size(cells, part_cells), [&](int p) {
      const std::int64_t end = std::min(cells, (p + 1) * part_cells);
      for (std::int64_t c = p * part_cells; c < end; ++c)
        grid[c] *= scale;
    });
  }
}

} // namespace recon
