#include "volume_transform.hpp"

#include "fft_radix2.hpp"

#include "parallel_for.hpp"

#include <algorithm>

namespace kview {
namespace {

// Scratch of one thread, rounded up to whole cache lines so threads never share one.
std::size_t scratch_floats_for(int longest) {
  std::size_t floats = 2 * static_cast<std::size_t>(fft_block_lanes) * longest;
  return (floats + 15) / 16 * 16;
}

} // namespace

VolumeTransform::VolumeTransform(const ViewerConfig &config, int threads)
    : volume_layout_(config.layout == LineLayout::Volume), threads_(resolve_threads(threads)),
      in_plane_(config.image_size),
      scratch_floats_(scratch_floats_for(std::max(config.image_size, config.depth))),
      scratch_(scratch_floats_ * static_cast<std::size_t>(threads_)) {
  if (volume_layout_)
    across_partitions_.emplace(config.depth);
}

float *VolumeTransform::scratch_of(int thread) {
  return scratch_.data() + scratch_floats_ * static_cast<std::size_t>(thread);
}

void VolumeTransform::run(ImageVolume &volume) {
  transform_rows(volume);
  transform_columns(volume);
  if (volume_layout_ && across_partitions_->length() > 1)
    transform_partitions(volume);
}

void VolumeTransform::transform_rows(ImageVolume &volume) {
  const std::ptrdiff_t M = volume.image_size;
  transform_lines(volume, in_plane_, 1, 0, volume.depth * M, M, 1);
}

void VolumeTransform::transform_columns(ImageVolume &volume) {
  const std::ptrdiff_t M = volume.image_size;
  transform_lines(volume, in_plane_, volume.depth, M * M, M, 1, M);
}

void VolumeTransform::transform_partitions(ImageVolume &volume) {
  const std::ptrdiff_t M = volume.image_size;
  transform_lines(volume, *across_partitions_, 1, 0, M * M, 1, M * M);
}

void VolumeTransform::transform_lines(ImageVolume &volume, const TwiddleTable &table,
                                      std::ptrdiff_t groups, std::ptrdiff_t group_stride,
                                      std::ptrdiff_t lines_per_group, std::ptrdiff_t line_stride,
                                      std::ptrdiff_t element_stride) {
  // Work items are blocks of fft_block_lanes neighbouring lines of one group, then single
  // lines for any remainder of a group.
  const std::ptrdiff_t blocks_per_group = lines_per_group / fft_block_lanes;
  const std::ptrdiff_t tail_per_group = lines_per_group % fft_block_lanes;
  const std::ptrdiff_t items_per_group = blocks_per_group + tail_per_group;
  const std::ptrdiff_t items = groups * items_per_group;
  float *re = volume.real.data();
  float *im = volume.imag.data();

  parallel_for(items, threads_, [&](std::ptrdiff_t item) {
    const std::ptrdiff_t g = item / items_per_group;
    const std::ptrdiff_t local = item % items_per_group;
    float *scratch = scratch_of(worker_index());
    if (local < blocks_per_group) {
      const std::ptrdiff_t first = g * group_stride + local * fft_block_lanes * line_stride;
      fft_radix2_block({re + first, im + first, element_stride, line_stride}, table, scratch);
    } else {
      const std::ptrdiff_t line = blocks_per_group * fft_block_lanes + (local - blocks_per_group);
      const std::ptrdiff_t first = g * group_stride + line * line_stride;
      fft_radix2_strided({re + first, im + first, element_stride, 0}, table, scratch);
    }
  });
}

} // namespace kview
