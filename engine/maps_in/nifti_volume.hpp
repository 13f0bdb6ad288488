#pragma once
// One NIfTI-1 or NIfTI-2 volume (".nii" or ".nii.gz"), its header read with the NIfTI
// reference library: its grid, element type, intensity scaling and voxel bytes in the
// machine's byte order, NaN and infinite values kept as stored.

#include "common/aligned_allocator.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vortiq {

struct NiftiVolume {
  std::array<std::int64_t, 3> grid{0, 0, 0}; // voxels along i, j, k (i fastest in `bytes`)
  std::int64_t volumes = 1;                  // product of the dimensions beyond the third
  int datatype = 0;                          // the header's DT_* code
  std::string datatype_name;                 // as the library names it, e.g. "INT16"
  // The header's scaling, value = slope * stored + intercept, both finite; a slope of 0 means
  // none (the file's slope 0 or NaN).
  double slope = 0.0, intercept = 0.0;
  // Where voxel (i, j, k) lies in mm: the sform where the header gives one, else the qform,
  // else the voxel sizes alone. Row r is x, y or z; column 3 is voxel (0, 0, 0)'s place.
  std::array<std::array<double, 4>, 3> affine{};
  AlignedVector<unsigned char> bytes;
};

// Whether a map path names a NIfTI file, by its ending.
bool is_nifti_path(std::string_view path);

// Throws "Failed to read file:\"<path>\"." (with " It is not a regular file." for a FIFO, a
// device or a directory) when the file cannot be opened, followed by the reason on a line of
// its own when it is not a valid NIfTI file: a malformed header, voxels placed inside it, an
// infinite scaling, data shorter than the header gives. `check_header` sees the
// volume's header fields (no bytes yet) before any voxel is read and may throw: a header
// that claims a grid other than the one expected is refused before its data are allocated.
NiftiVolume read_nifti(const std::string &path,
                       const std::function<void(const NiftiVolume &)> &check_header);

} // namespace vortiq
