#pragma once
// One NIfTI-1 or NIfTI-2 volume (".nii" or ".nii.gz") read with the NIfTI reference library:
// its grid, element type, intensity scaling and voxel bytes in the machine's byte order.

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
  // The header's scaling, value = slope * stored + intercept; a slope of 0 means none.
  double slope = 0.0, intercept = 0.0;
  AlignedVector<unsigned char> bytes;
};

// Whether a map path names a NIfTI file, by its ending.
bool is_nifti_path(std::string_view path);

// Throws "Failed to read file:\"<path>\"." followed by the library's reason on a line of its
// own when the file cannot be opened or is not a valid NIfTI file. `check_header` sees the
// volume's header fields (no bytes yet) before any voxel is read and may throw: a header
// that claims a grid other than the one expected is refused before its data are allocated.
NiftiVolume read_nifti(const std::string &path,
                       const std::function<void(const NiftiVolume &)> &check_header);

} // namespace vortiq
