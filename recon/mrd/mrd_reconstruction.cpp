#include "recon/mrd/mrd_reconstruction.hpp"

#include "recon/mrd/cartesian_kspace.hpp"
#include "recon/mrd/centred_fft.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace recon {

MrdImages reconstruct_mrd(const MrdScan &scan, const ReconOptions &options) {
  MrdImages out;
  out.layout = plan_images(scan);
  const ImageLayout &layout = out.layout;
  if (layout.cartesian) {
    CoilVolumes k = cartesian_kspace(scan, layout, options.threads);
    if (options.keep_kspace) {
      out.kspace_size = k.size;
      out.kspace_magnitude.resize(k.values.size());
      for (std::size_t i = 0; i < k.values.size(); ++i)
        out.kspace_magnitude[i] = std::abs(k.values[i]);
    }
    centred_inverse_fft(k.values, k.volumes(), k.size, options.threads);
    out.coils = k.size == layout.image ? std::move(k) : central_part(k, layout.image);
  } else {
    out.coils = gridded_images(scan, layout, options.threads, options.gridding);
  }
  if (options.sensitivities != nullptr || options.image_sensitivities != nullptr) {
    const CoilVolumes on_image = options.image_sensitivities != nullptr
                                     ? *options.image_sensitivities
                                     : sensitivities_on_image(*options.sensitivities, layout);
    if (on_image.size != layout.image || on_image.coils != layout.coils ||
        on_image.frames != layout.slices)
      throw std::invalid_argument(
          "the coil maps hold " + std::to_string(on_image.coils) + " coils of " +
          std::to_string(on_image.frames) + " slices of " + std::to_string(on_image.size[0]) +
          " x " + std::to_string(on_image.size[1]) + " x " + std::to_string(on_image.size[2]) +
          ", the images " + std::to_string(layout.coils) + " coils of " +
          std::to_string(layout.slices) + " slices of " + std::to_string(layout.image[0]) + " x " +
          std::to_string(layout.image[1]) + " x " + std::to_string(layout.image[2]));
    out.combined = combine_with_sensitivities(out.coils, on_image, layout.slices);
    out.combination = "combined with the coil maps of " + std::to_string(layout.coils) + " coils";
  } else {
    out.combined = root_sum_of_squares(out.coils);
    out.combination = layout.coils > 1
                          ? "root-sum-of-squares of " + std::to_string(layout.coils) + " coils"
                          : "one coil";
  }
  return out;
}

} // namespace recon
