#include "image_volume.hpp"

namespace kview {

ImageVolume::ImageVolume(const ViewerConfig &config)
    : depth(config.depth), image_size(config.image_size), real(config.voxel_count()),
      imag(config.voxel_count()), magnitude(config.voxel_count()), phase(config.voxel_count()) {}

} // namespace kview
