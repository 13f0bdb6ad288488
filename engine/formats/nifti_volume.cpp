#include "formats/nifti_volume.hpp"

#include <nifti2_io.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace vortiq {

bool is_nifti_path(std::string_view path) {
  return path.ends_with(".nii") || path.ends_with(".nii.gz");
}

NiftiVolume read_nifti(const std::string &path) {
  // The library reports its failures on standard error; the message below is the only report.
  nifti_set_debug_level(0);
  const std::unique_ptr<nifti_image, void (*)(nifti_image *)> image(
      nifti_image_read(path.c_str(), 1), nifti_image_free);
  if (!image || image->data == nullptr)
    throw std::runtime_error("Failed to read file:\"" + path +
                             "\".\nIt is not a readable NIfTI-1 or NIfTI-2 file.");
  NiftiVolume volume;
  const std::int64_t ndim = image->dim[0];
  for (int axis = 0; axis < 3; ++axis)
    volume.grid[axis] = axis < ndim ? image->dim[axis + 1] : 1;
  for (std::int64_t axis = 4; axis <= ndim && axis < 8; ++axis)
    volume.volumes *= image->dim[axis];
  volume.datatype = image->datatype;
  volume.datatype_name = nifti_datatype_string(image->datatype);
  volume.slope = image->scl_slope;
  volume.intercept = image->scl_inter;
  const std::size_t size =
      static_cast<std::size_t>(image->nvox) * static_cast<std::size_t>(image->nbyper);
  volume.bytes.resize(size);
  std::memcpy(volume.bytes.data(), image->data, size);
  return volume;
}

} // namespace vortiq
