#pragma once
// The Fourier transform of the whole volume: along x (every row), along y (every column),
// and for 3D configurations along z (every (y, x) position).

#include "aligned_buffer.hpp"
#include "image_volume.hpp"
#include "twiddle_table.hpp"
#include "viewer_config.hpp"

#include <optional>

namespace kview {

class VolumeTransform {
public:
  // Sets up the twiddle tables (length M, and Z for 3D) and one contiguous scratch block per
  // worker thread; `threads` 0 means the OpenMP default. Nothing is allocated afterwards.
  VolumeTransform(const ViewerConfig &config, int threads);

  // Contract: transforms real and imag of `volume` in place, each line by fft_radix2's
  // definition (rows, then columns, then partitions for 3D). Lines are independent, so the
  // result is the same whatever the thread count.
  void run(ImageVolume &volume);

  int threads() const { return threads_; }

private:
  void transform_rows(ImageVolume &volume);
  void transform_columns(ImageVolume &volume);
  void transform_partitions(ImageVolume &volume);
  // Every line of a set of `groups` x `lines_per_group` lines; line j of group g starts at
  // g * group_stride + j * line_stride and its elements are element_stride apart.
  void transform_lines(ImageVolume &volume, const TwiddleTable &table, std::ptrdiff_t groups,
                       std::ptrdiff_t group_stride, std::ptrdiff_t lines_per_group,
                       std::ptrdiff_t line_stride, std::ptrdiff_t element_stride);
  float *scratch_of(int thread);

  bool volume_layout_;
  int threads_;
  TwiddleTable in_plane_;
  std::optional<TwiddleTable> across_partitions_;
  std::size_t scratch_floats_;
  AlignedBuffer<float> scratch_;
};

} // namespace kview
