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

constexpr int block_lines = 8;

fftwf_plan plan_at(const PlanKey &layout, std::complex<float> *data) {
  PlanKey key = layout;
  key.alignment = fftwf_alignment_of(reinterpret_cast<float *>(data));
  return plan_for(key, data);
}

void execute(fftwf_plan_s *plan, std::complex<float> *data) {
  auto *p = reinterpret_cast<fftwf_complex *>(data);
  fftwf_execute_dft(plan, p, p);
}

} // namespace

LineTransform::LineTransform(const GridView &grid, int axis, int sign,
                             const std::array<AxisRanges, 3> &select)
    : grid_(grid), axis_(axis), sign_(sign) {
  if (grid.shape[axis] == 1)
    return; // the transform of one point is itself
  // Rows: runs of consecutive rows at (i, j); other axes: eight adjacent lines along the last.
  const int outer = axis == 2 ? 0 : 1 - axis, inner = axis == 2 ? 1 : 2;
  for (const auto &[o0, o1] : select[outer])
    for (int o = o0; o < o1; ++o)
      for (const auto &[i0, i1] : select[inner])
        for (int i = i0; i < i1; i += block_lines) {
          const std::int64_t step = axis == 2 ? grid.stride[1] : 1;
          blocks_.push_back(
              {o * grid.stride[outer] + i * step, std::min(block_lines, i1 - i), nullptr});
        }
  // Plans are looked up here, once, rather than by every part under the planner's lock.
  const int n = grid.shape[axis];
  if (axis == 2) {
    for (Block &b : blocks_)
      b.plan =
          plan_at({n, b.lines, 1, static_cast<int>(grid.stride[1]), sign, 0}, grid.data + b.first);
    return;
  }
  Buffer<std::complex<float>> sample(buffer_size());
  buffer_plan_ = plan_at({n, block_lines, block_lines, 1, sign, 0}, sample.data());
}

std::size_t LineTransform::buffer_size() const {
  return axis_ == 2 ? 0 : std::size_t(grid_.shape[axis_]) * block_lines;
}

void LineTransform::run(int part, std::complex<float> *buffer) const {
  const int n = grid_.shape[axis_];
  std::complex<float> *line = grid_.data + blocks_[part].first;
  if (axis_ == 2) {
    execute(blocks_[part].plan, line);
    return;
  }
  // Through a buffer in which the lines lie eight elements apart: FFTW's estimated plans walk
  // a power-of-two stride straight through and crawl.
  const std::int64_t stride = grid_.stride[axis_];
  const std::size_t bytes = std::size_t(blocks_[part].lines) * sizeof(std::complex<float>);
  for (int k = 0; k < n; ++k)
    std::memcpy(buffer + std::size_t(k) * block_lines, line + k * stride, bytes);
  execute(buffer_plan_, buffer);
  for (int k = 0; k < n; ++k)
    std::memcpy(line + k * stride, buffer + std::size_t(k) * block_lines, bytes);
}

LineBuffers::LineBuffers(int team, std::size_t size) {
  for (int t = 0; t < team; ++t)
    buffers_.emplace_back(size);
}

std::complex<float> *LineBuffers::of_this_thread() { return buffers_[omp_get_thread_num()].data(); }

GridView GridView::contiguous(std::complex<float> *data, const std::array<int, 3> &shape) {
  return {data, shape, {std::int64_t{shape[1]} * shape[2], shape[2]}};
}

} // namespace detail

void fft(std::complex<float> *data, std::int64_t batch, std::span<const int> shape, bool inverse) {
  if (shape.empty() || shape.size() > 3)
    throw std::invalid_argument("a transform has 1 to 3 axes, got " + std::to_string(shape.size()));
  check_grid_shape(shape, "shape");
  const std::array<int, 3> volume = detail::volume_of(shape);
  std::array<detail::AxisRanges, 3> all;
  for (int a = 0; a < 3; ++a)
    all[a] = {{0, volume[a]}};
  const std::int64_t cells = std::int64_t{volume[0]} * volume[1] * volume[2];
  const int sign = inverse ? FFTW_BACKWARD : FFTW_FORWARD;
  for (std::int64_t b = 0; b < batch; ++b) {
    std::complex<float> *grid = data + b * cells;
    for (int axis = 2; axis >= 0; --axis) {
      const detail::LineTransform lines(detail::GridView::contiguous(grid, volume), axis, sign,
                                        all);
      const int team = detail::team_size(cells, 1 << 15);
      detail::LineBuffers buffers(team, lines.buffer_size());
      detail::for_each_part(lines.parts(), team,
                            [&](int part) { lines.run(part, buffers.of_this_thread()); });
    }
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
