#pragma once
// NIfTI-1 single files (".nii", or gzip-compressed ".nii.gz") of a reconstructed volume, for
// image viewers and analysis tools.

#include "image_volume.hpp"

#include <array>
#include <filesystem>
#include <string>

namespace kview {

enum class NiftiContent { Magnitude, Complex };

// Writes the volume's magnitude (float32) or complex image (complex64: real, imaginary) with
// voxel sizes `voxel_mm` (x, y, z). The orientation matrix maps voxel (i, j, k) = (x, y, z)
// of the volume to millimetres (i - M/2, j - M/2, k - Z/2) * voxel size: the field-of-view
// centre at 0, the axes of the volume and of the phantom. `description` goes into the header
// (at most 79 characters are kept). Throws with a message naming the file when it cannot be
// written completely.
void write_nifti(const std::filesystem::path &path, const ImageVolume &volume, NiftiContent content,
                 const std::array<double, 3> &voxel_mm, const std::string &description);

} // namespace kview
