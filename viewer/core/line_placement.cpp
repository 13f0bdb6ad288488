#include "line_placement.hpp"

#include "parallel_for.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace kview {
namespace {

constexpr int echo_train_length = 8;

int fast_spin_echo_row(const ViewerConfig &c, int line, int *slice) {
  const int N = c.matrix;
  const int h = N / 16;
  const int train = line / echo_train_length;
  const int echo = line % echo_train_length;
  const int shot = train / c.depth;
  *slice = train % c.depth;
  if (c.fse_weighting == FseWeighting::T2W)
    return shot < h ? h * echo + shot : (N - h) - h * echo + (shot - h);
  return shot < h ? (N / 2 - h) - h * echo + shot : N / 2 + h * echo + (shot - h);
}

// Splits n interleaved samples into the real and imaginary rows.
void deinterleave(const float *samples, std::size_t n, float *re, float *im) {
  for (std::size_t x = 0; x < n; ++x) {
    re[x] = samples[2 * x];
    im[x] = samples[2 * x + 1];
  }
}

void place_rows(const ViewerConfig &c, const float *input, ImageVolume &v, int threads) {
  const int N = c.matrix;
  const int lines = N * c.depth;
  parallel_for(lines, lines >= 1024 ? threads : 1, [&](std::ptrdiff_t line) {
    const LinePosition at = line_position(c, static_cast<int>(line));
    const std::size_t row = v.index(at.z, at.y, 0);
    deinterleave(input + 2 * static_cast<std::size_t>(line) * N, N, v.real.data() + row,
                 v.imag.data() + row);
  });
}

void place_echo_planar(const ViewerConfig &c, const float *input, ImageVolume &v) {
  const int N = c.matrix;
  const int offset = (c.image_size - N) / 2;
  std::memset(v.real.data(), 0, v.real.size() * sizeof(float));
  std::memset(v.imag.data(), 0, v.imag.size() * sizeof(float));
  for (int line = 0; line < N; ++line) {
    const float *samples = input + 2 * static_cast<std::size_t>(line) * N;
    const std::size_t row = v.index(0, offset + line, offset);
    for (int x = 0; x < N; ++x) {
      const int s = line % 2 == 0 ? x : (N - x) % N;
      v.real[row + x] = samples[2 * s];
      v.imag[row + x] = samples[2 * s + 1];
    }
  }
}

void place_volume(const float *input, ImageVolume &v, int threads) {
  constexpr std::size_t chunk = 1 << 16;
  const std::size_t n = v.voxel_count();
  const auto chunks = static_cast<std::ptrdiff_t>((n + chunk - 1) / chunk);
  parallel_for(chunks, threads, [&](std::ptrdiff_t k) {
    const std::size_t begin = static_cast<std::size_t>(k) * chunk;
    deinterleave(input + 2 * begin, std::min(chunk, n - begin), v.real.data() + begin,
                 v.imag.data() + begin);
  });
}

} // namespace

LinePosition line_position(const ViewerConfig &c, int line) {
  switch (c.layout) {
  case LineLayout::Interleaved:
    return {line % c.depth, line / c.depth};
  case LineLayout::FastSpinEcho: {
    int slice = 0;
    const int row = fast_spin_echo_row(c, line, &slice);
    return {slice, row};
  }
  default:
    return {0, line};
  }
}

void place_lines(const ViewerConfig &config, std::span<const float> input, ImageVolume &volume,
                 int threads) {
  if (input.size() < 2 * config.sample_count() || volume.voxel_count() != config.voxel_count())
    throw std::invalid_argument("place_lines: buffers do not match the configuration");
  switch (config.layout) {
  case LineLayout::EchoPlanar:
    place_echo_planar(config, input.data(), volume);
    break;
  case LineLayout::Volume:
    place_volume(input.data(), volume, resolve_threads(threads));
    break;
  default:
    place_rows(config, input.data(), volume, resolve_threads(threads));
    break;
  }
}

} // namespace kview
