#include "maps_in/nifti_volume.hpp"

#include "common/regular_file.hpp"

#include <nifti2_io.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vortiq {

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

[[noreturn]] void refuse(const std::string &path, const std::string &reason) {
  throw std::runtime_error("Failed to read file:\"" + path + "\".\n" + reason);
}

template <class T> std::string text_of(T value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The header fields as the file holds them. The library replaces a non-finite slope,
// intercept or voxel offset by 0 and prints its own errors on a bad dimension or data type, so
// these are read and checked here, before the library sees the file (zlib reads plain and
// gzip-compressed files alike).
struct HeaderFields {
  int version = 0; // 1 or 2; 0: no NIfTI header size in either byte order
  std::int64_t ndim = 1, first_dim = 1;
  int datatype = 0;
  double vox_offset = 0, slope = 0, intercept = 0;
};

HeaderFields read_header_fields(const std::string &path) {
  unsigned char header[540] = {};
  const gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    refuse(path, "It is not a readable NIfTI-1 or NIfTI-2 file.");
  const int got = gzread(file, header, sizeof header);
  gzclose(file);
  HeaderFields fields;
  for (const bool swapped : {false, true}) {
    const std::int32_t size = got >= 4 ? load_swapped<std::int32_t>(header, swapped) : 0;
    if ((size == 348 || size == 540) && got < size)
      refuse(path, "Its header ends after " + std::to_string(got) + " of its " +
                       std::to_string(size) + " bytes.");
    if (size == 348) {
      fields.version = 1;
      fields.ndim = load_swapped<std::int16_t>(header + 40, swapped);
      fields.first_dim = load_swapped<std::int16_t>(header + 42, swapped);
      fields.datatype = load_swapped<std::int16_t>(header + 70, swapped);
      fields.vox_offset = load_swapped<float>(header + 108, swapped);
      fields.slope = load_swapped<float>(header + 112, swapped);
      fields.intercept = load_swapped<float>(header + 116, swapped);
    } else if (size == 540) {
      fields.version = 2;
      fields.datatype = load_swapped<std::int16_t>(header + 12, swapped);
      fields.ndim = load_swapped<std::int64_t>(header + 16, swapped);
      fields.first_dim = load_swapped<std::int64_t>(header + 24, swapped);
      fields.vox_offset = static_cast<double>(load_swapped<std::int64_t>(header + 168, swapped));
      fields.slope = load_swapped<double>(header + 176, swapped);
      fields.intercept = load_swapped<double>(header + 184, swapped);
    } else {
      continue;
    }
    break;
  }
  return fields;
}

void check_header_fields(const std::string &path, const HeaderFields &h) {
  if (h.version == 0)
    return; // not a NIfTI header: the library says so
  // The library trusts the count: more than seven dimensions overrun its fixed arrays.
  if (h.ndim < 1 || h.ndim > 7)
    refuse(path,
           "Its header gives " + std::to_string(h.ndim) + " dimensions; a NIfTI image has 1 to 7.");
  if (h.first_dim < 1)
    refuse(path, "Its header gives " + std::to_string(h.first_dim) +
                     " voxels along the first dimension; an image has at least 1.");
  if (nifti_is_valid_datatype(h.datatype) == 0)
    refuse(path, "Its header gives the data type code " + std::to_string(h.datatype) +
                     ", which NIfTI does not define.");
  // A slope of 0 or NaN means no scaling (NaN is what nibabel writes for none); any other
  // slope must come with a finite intercept.
  if (std::isinf(h.slope))
    refuse(path, "Its header gives the scaling slope " + text_of(h.slope) +
                     ", which is not a finite number.");
  if (h.slope != 0 && !std::isnan(h.slope) && !std::isfinite(h.intercept))
    refuse(path, "Its header gives the scaling intercept " + text_of(h.intercept) +
                     ", which is not a finite number.");
}

// The voxel bytes as stored, in the machine's byte order. Read here and not by the library,
// which replaces NaN and infinite values by 0: an infinite T1 means no relaxation, as in a raw
// map.
AlignedVector<unsigned char> read_voxels(const std::string &path, const HeaderFields &fields,
                                         const nifti_image &image, std::size_t size) {
  const std::string data_path = image.iname != nullptr ? image.iname : path;
  if (data_path == path) {
    // Voxels inside the header would read header bytes as values. The file's own offset is
    // checked: the library moves one inside the header to its end and takes a negative one
    // from the end of the file.
    const int header_end = fields.version == 2 ? 544 : 352;
    if (!(fields.vox_offset >= header_end))
      refuse(path, "Its header places the voxels at byte " + text_of(fields.vox_offset) +
                       ", but a NIfTI-" + std::to_string(fields.version == 2 ? 2 : 1) +
                       " file's voxels start at byte " + std::to_string(header_end) + " or later.");
  } else { // the image file of a header and image pair
    RegularFile data_file(data_path);
    if (!data_file.opened())
      refuse(path, "Its image file \"" + data_path + "\" cannot be read." +
                       (data_file.refusal().empty() ? "" : " " + data_file.refusal()));
    if (image.iname_offset < 0)
      refuse(path, "Its header places the voxels at byte " + std::to_string(image.iname_offset) +
                       ", before the start of the image file.");
  }
  const std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(data_path.c_str(), "rb"), gzclose);
  if (!file || gzseek(file.get(), static_cast<z_off_t>(image.iname_offset), SEEK_SET) < 0)
    refuse(path, "It is not a readable NIfTI-1 or NIfTI-2 file.");
  AlignedVector<unsigned char> bytes(size);
  for (std::size_t done = 0; done < size;) {
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
    const int got = gzread(file.get(), bytes.data() + done, chunk);
    if (got <= 0)
      refuse(path,
             "Its voxel data end before the " + std::to_string(size) + " bytes its header gives.");
    done += static_cast<std::size_t>(got);
  }
  if (image.byteorder != nifti_short_order() && image.swapsize > 1)
    nifti_swap_Nbytes(static_cast<std::int64_t>(size / static_cast<std::size_t>(image.swapsize)),
                      image.swapsize, bytes.data());
  return bytes;
}

} // namespace

NiftiVolume read_nifti(const std::string &path,
                       const std::function<void(const NiftiVolume &)> &check_header) {
  // The library's own reports on standard error are off; the message below is the only report.
  nifti_set_debug_level(0);
  // Only a regular file: a FIFO would block the reading and a device never end it.
  if (RegularFile file(path); !file.opened())
    throw std::runtime_error(file.failure(path));
  const HeaderFields fields = read_header_fields(path);
  check_header_fields(path, fields);
  const std::unique_ptr<nifti_image, void (*)(nifti_image *)> image(
      nifti_image_read(path.c_str(), 0), nifti_image_free);
  if (!image)
    refuse(path, "It is not a readable NIfTI-1 or NIfTI-2 file.");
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
  // Unscaled files (slope 0 or NaN) report a slope of 0.
  volume.slope = std::isnan(fields.slope) ? 0.0 : fields.slope;
  volume.intercept = volume.slope != 0.0 ? fields.intercept : 0.0;
  const double pixdim[3] = {image->dx, image->dy, image->dz};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      volume.affine[r][c] = image->sform_code > 0   ? image->sto_xyz.m[r][c]
                            : image->qform_code > 0 ? image->qto_xyz.m[r][c]
                            : r == c                ? pixdim[r]
                                                    : 0.0;
  check_header(volume);
  const std::size_t size =
      static_cast<std::size_t>(image->nvox) * static_cast<std::size_t>(image->nbyper);
  volume.bytes = read_voxels(path, fields, *image, size);
  return volume;
}

} // namespace vortiq
