#include "recon/mrd/coil_combination.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace recon {
namespace {

// The continuous voxel index of a position along one axis of the maps' grid.
double grid_index(double mm, int n, double fov_mm) { return mm / (fov_mm / n) + n / 2; }

// Linear interpolation weights between two neighbouring voxels, held at the edges.
struct Between {
  int low, high;
  double t;
};

Between between(double index, int n) {
  const double held = std::clamp(index, 0.0, static_cast<double>(n - 1));
  const int low = static_cast<int>(std::floor(held));
  const int high = std::min(low + 1, n - 1);
  return {low, high, held - low};
}

} // namespace

CoilVolumes sensitivities_on_image(const SensitivityMaps &maps, const ImageLayout &layout) {
  if (maps.coils != layout.coils)
    throw std::invalid_argument("the coil maps are of " + std::to_string(maps.coils) +
                                " coils, the scan has " + std::to_string(layout.coils));
  CoilVolumes on(layout.image, layout.coils, layout.slices);
  const Affine place = image_affine(layout);
  const std::size_t voxels = static_cast<std::size_t>(maps.size[0]) * maps.size[1] * maps.size[2];
  for (int slice = 0; slice < layout.slices; ++slice) {
    std::size_t i = 0;
    for (int z = 0; z < layout.image[2]; ++z)
      for (int y = 0; y < layout.image[1]; ++y)
        for (int x = 0; x < layout.image[0]; ++x, ++i) {
          std::array<Between, 3> at{};
          for (int r = 0; r < 3; ++r) {
            double mm = place[r][3] + place[r][0] * x + place[r][1] * y;
            mm += layout.image[2] > 1
                      ? place[r][2] * z
                      : layout.slice_position_mm[slice][r] - layout.slice_position_mm[0][r];
            at[r] = between(grid_index(mm, maps.size[r], maps.fov_mm[r]), maps.size[r]);
          }
          for (int coil = 0; coil < maps.coils; ++coil) {
            const std::complex<float> *map = maps.values.data() + coil * voxels;
            std::complex<double> sum = 0.0;
            for (int corner = 0; corner < 8; ++corner) {
              double weight = 1.0;
              std::size_t index = 0, stride = 1;
              for (int r = 0; r < 3; ++r) {
                const bool high = (corner >> r) & 1;
                weight *= high ? at[r].t : 1.0 - at[r].t;
                index += (high ? at[r].high : at[r].low) * stride;
                stride *= static_cast<std::size_t>(maps.size[r]);
              }
              if (weight > 0)
                sum += weight * std::complex<double>(map[index]);
            }
            on.volume(coil, slice)[i] = std::complex<float>(sum);
          }
        }
  }
  return on;
}

CoilVolumes root_sum_of_squares(const CoilVolumes &coils) {
  CoilVolumes combined(coils.size, 1, coils.frames);
  const std::size_t voxels = coils.volume_voxels();
  for (int frame = 0; frame < coils.frames; ++frame) {
    const std::span<std::complex<float>> out = combined.volume(0, frame);
    const std::span<const std::complex<float>> first = coils.volume(0, frame);
    for (std::size_t i = 0; i < voxels; ++i) {
      double sum = 0.0;
      for (int c = 0; c < coils.coils; ++c)
        sum += std::norm(std::complex<double>(coils.volume(c, frame)[i]));
      const float magnitude = static_cast<float>(std::sqrt(sum));
      out[i] = std::abs(first[i]) > 0 ? std::polar(magnitude, std::arg(first[i]))
                                      : std::complex<float>(magnitude, 0.0f);
    }
  }
  return combined;
}

CoilVolumes combine_with_sensitivities(const CoilVolumes &coils, const CoilVolumes &sensitivities,
                                       int slices) {
  CoilVolumes combined(coils.size, 1, coils.frames);
  const std::size_t voxels = coils.volume_voxels();
  for (int frame = 0; frame < coils.frames; ++frame) {
    const int slice = frame % slices;
    const std::span<std::complex<float>> out = combined.volume(0, frame);
    for (std::size_t i = 0; i < voxels; ++i) {
      std::complex<double> sum = 0.0;
      double weight = 0.0;
      for (int c = 0; c < coils.coils; ++c) {
        const std::complex<double> s = sensitivities.volume(c, slice)[i];
        sum += std::conj(s) * std::complex<double>(coils.volume(c, frame)[i]);
        weight += std::norm(s);
      }
      out[i] = weight > 0 ? std::complex<float>(sum / weight) : std::complex<float>(0.0f);
    }
  }
  return combined;
}

} // namespace recon
