#pragma once
// NIfTI-1 single files (".nii", or gzip-compressed ".nii.gz") of a reconstructed volume, for
// image viewers and analysis tools. kspace-recon and the kview browser both write through
// here, so their files share one layout and one voxel placement.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kview {

enum class NiftiContent { Magnitude, Complex };

// Voxel sizes (x, y, z) in mm where none are given: nothing in a raw file says them.
inline constexpr std::array<double, 3> default_voxel_mm{1.0, 1.0, 1.0};

// A volume in the order of the result files, x fastest, then y, then z, then the volumes of a
// fourth axis (echoes, repetitions): element (t, z, y, x) at ((t * nz + z) * ny + y) * nx + x.
// NIfTI voxel (i, j, k, t) is (x, y, z, t).
struct NiftiVolume {
  NiftiContent content = NiftiContent::Magnitude;
  std::array<int, 4> size{0, 0, 0, 1}; // nx, ny, nz, nt
  std::span<const float> values;       // the magnitudes, or the complex image's real parts
  std::span<const float> imaginary;    // the complex image's imaginary parts; empty for Magnitude
};

// Where voxel (i, j, k) lies in mm: row r is x, y or z, column c multiplies index c, column 3
// is the place of voxel (0, 0, 0).
using NiftiAffine = std::array<std::array<double, 4>, 3>;

// The placement of the kit's raw reconstructions: voxel sizes `voxel_mm` (x, y, z), no
// rotation, pixel n of an axis of N at (n - N/2) x voxel size: the field-of-view centre at 0,
// the axes of the volume and of the phantom.
NiftiAffine centred_affine(const std::array<int, 4> &size, const std::array<double, 3> &voxel_mm);

// Contract: the bytes of the NIfTI-1 file of `volume`: a magnitude as float32, a complex image
// as complex64 (real, imaginary), its sform (scanner axes) the affine and its qform the same
// where the affine has no rotation (pixdim the voxel sizes, the columns' lengths). `description`
// goes into the header (at most 79 bytes are kept). With `gzip` the file is one gzip stream
// (".nii.gz"). Throws std::invalid_argument when the spans do not hold the size's values or a
// size is outside 1 ... 32767 (the header's range), std::runtime_error if zlib fails.
std::vector<std::uint8_t> encode_nifti(const NiftiVolume &volume, const NiftiAffine &affine,
                                       const std::string &description, bool gzip);

// Whether a file name asks for the compressed form: it ends in ".gz".
bool names_gzip_file(const std::filesystem::path &path);

// "cannot write NIfTI file:"PATH": REASON", the one wording of a failed write.
std::string nifti_write_failure_text(const std::filesystem::path &path, const std::string &reason);

// Writes encode_nifti's bytes to `path`, compressed when names_gzip_file(path), replacing the
// file as the kit replaces every file it writes (the previous one stays whole on failure).
// Throws std::runtime_error with nifti_write_failure_text when it cannot be written completely.
void write_nifti(const std::filesystem::path &path, const NiftiVolume &volume,
                 const NiftiAffine &affine, const std::string &description);

} // namespace kview
