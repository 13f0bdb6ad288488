#include "maps_in/nifti_volume.hpp"

#include <nifti2_io.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace vortiq {

bool is_nifti_path(std::string_view path) {
  return path.ends_with(".nii") || path.ends_with(".nii.gz");
}

namespace {

template <class T> T load_swapped(const unsigned char *p, bool swapped) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  if (swapped)
    std::reverse(bytes, bytes + sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// The library trusts the header's dimension count: a NIfTI-2 header claiming more than seven
// dimensions overruns its fixed arrays and ends the process. So the count is checked here
// first (zlib reads plain and gzip-compressed files alike); other faults are the library's to
// find.
void check_dimension_count(const std::string &path) {
  unsigned char header[540] = {};
  const gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    return; // the library reports the unreadable file
  const int got = gzread(file, header, sizeof header);
  gzclose(file);
  if (got < 4)
    return;
  std::int64_t count = 1;
  for (const bool swapped : {false, true}) {
    const std::int32_t size = load_swapped<std::int32_t>(header, swapped);
    if (size == 348 && got >= 42)
      count = load_swapped<std::int16_t>(header + 40, swapped);
    else if (size == 540 && got >= 24)
      count = load_swapped<std::int64_t>(header + 16, swapped);
    else
      continue;
    break;
  }
  if (count < 1 || count > 7)
    throw std::runtime_error("Failed to read file:\"" + path + "\".\nIts header gives " +
                             std::to_string(count) + " dimensions; a NIfTI image has 1 to 7.");
}

} // namespace

NiftiVolume read_nifti(const std::string &path,
                       const std::function<void(const NiftiVolume &)> &check_header) {
  // The library reports its failures on standard error; the message below is the only report.
  nifti_set_debug_level(0);
  const auto unreadable = [&path] {
    return std::runtime_error("Failed to read file:\"" + path +
                              "\".\nIt is not a readable NIfTI-1 or NIfTI-2 file.");
  };
  // The header first: its claims are checked before the library allocates their data.
  check_dimension_count(path);
  const std::unique_ptr<nifti_image, void (*)(nifti_image *)> image(
      nifti_image_read(path.c_str(), 0), nifti_image_free);
  if (!image)
    throw unreadable();
  NiftiVolume volume;
  const std::int64_t ndim = image->dim[0];
  for (int axis = 0; axis < 3; ++axis)
    volume.grid[axis] = axis < ndim ? image->dim[axis + 1] : 1;
  // Header values: a product that overflows counts as the largest, which no map accepts.
  for (std::int64_t axis = 4; axis <= ndim && axis < 8; ++axis)
    if (__builtin_mul_overflow(volume.volumes, image->dim[axis], &volume.volumes))
      volume.volumes = std::numeric_limits<std::int64_t>::max();
  volume.datatype = image->datatype;
  volume.datatype_name = nifti_datatype_string(image->datatype);
  volume.slope = image->scl_slope;
  volume.intercept = image->scl_inter;
  check_header(volume);
  if (nifti_image_load(image.get()) != 0 || image->data == nullptr)
    throw unreadable();
  const std::size_t size =
      static_cast<std::size_t>(image->nvox) * static_cast<std::size_t>(image->nbyper);
  volume.bytes.resize(size);
  std::memcpy(volume.bytes.data(), image->data, size);
  return volume;
}

} // namespace vortiq
