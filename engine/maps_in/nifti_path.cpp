#include "maps_in/nifti_volume.hpp"

namespace vortiq {

// Apart from the reader, which the engine program loads only for a NIfTI map (modules/).
bool is_nifti_path(std::string_view path) {
  return path.ends_with(".nii") || path.ends_with(".nii.gz");
}

} // namespace vortiq
