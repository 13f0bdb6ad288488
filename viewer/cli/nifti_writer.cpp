#include "nifti_writer.hpp"

#include <nifti1.h>
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kview {
namespace {

static_assert(std::endian::native == std::endian::little,
              "NIfTI files are written in the machine's byte order, which the header declares "
              "only implicitly; this writer assumes little-endian like every other kit file");
static_assert(sizeof(nifti_1_header) == 348);

nifti_1_header make_header(const ImageVolume &v, NiftiContent content,
                           const std::array<double, 3> &voxel, const std::string &description) {
  nifti_1_header h{};
  h.sizeof_hdr = 348;
  h.dim[0] = 3;
  h.dim[1] = static_cast<short>(v.image_size);
  h.dim[2] = static_cast<short>(v.image_size);
  h.dim[3] = static_cast<short>(v.depth);
  for (int d = 4; d < 8; ++d)
    h.dim[d] = 1;
  const bool complex = content == NiftiContent::Complex;
  h.datatype = complex ? DT_COMPLEX64 : DT_FLOAT32;
  h.bitpix = complex ? 64 : 32;
  h.pixdim[0] = 1.0f; // qfac: a right-handed (i, j, k)
  for (int d = 0; d < 3; ++d)
    h.pixdim[d + 1] = static_cast<float>(voxel[d]);
  h.vox_offset = 352.0f; // the header and four bytes that say "no extensions"
  h.scl_slope = 1.0f;
  h.xyzt_units = NIFTI_UNITS_MM;
  std::snprintf(h.descrip, sizeof h.descrip, "%s", description.c_str());

  // Pixel n of an axis of N lies (n - N/2) voxels from the centre: the phantom's convention.
  const int sizes[3] = {v.image_size, v.image_size, v.depth};
  float origin[3];
  for (int d = 0; d < 3; ++d)
    origin[d] = static_cast<float>(-(sizes[d] / 2) * voxel[d]);
  h.qform_code = NIFTI_XFORM_SCANNER_ANAT;
  h.sform_code = NIFTI_XFORM_SCANNER_ANAT;
  h.quatern_b = h.quatern_c = h.quatern_d = 0.0f; // no rotation
  h.qoffset_x = origin[0];
  h.qoffset_y = origin[1];
  h.qoffset_z = origin[2];
  float *rows[3] = {h.srow_x, h.srow_y, h.srow_z};
  for (int r = 0; r < 3; ++r) {
    rows[r][r] = static_cast<float>(voxel[r]);
    rows[r][3] = origin[r];
  }
  std::memcpy(h.magic, "n+1", 4);
  return h;
}

std::vector<float> voxels(const ImageVolume &v, NiftiContent content) {
  if (content == NiftiContent::Magnitude)
    return std::vector<float>(v.magnitude.span().begin(), v.magnitude.span().end());
  std::vector<float> pairs(2 * v.voxel_count());
  const auto re = v.real.span(), im = v.imag.span();
  for (std::size_t i = 0; i < v.voxel_count(); ++i) {
    pairs[2 * i] = re[i];
    pairs[2 * i + 1] = im[i];
  }
  return pairs;
}

std::runtime_error write_error(const std::filesystem::path &path, const std::string &reason) {
  return std::runtime_error("cannot write NIfTI file:\"" + path.string() + "\": " + reason);
}

// One gzip stream or one plain file, written completely or reported.
void write_bytes(const std::filesystem::path &path, const std::vector<char> &bytes) {
  if (path.string().ends_with(".gz")) {
    gzFile file = gzopen(path.c_str(), "wb");
    if (file == nullptr)
      throw write_error(path, std::strerror(errno));
    const int written = gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
    const int closed = gzclose(file);
    if (written != static_cast<int>(bytes.size()) || closed != Z_OK)
      throw write_error(path, "gzip write failed");
    return;
  }
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    throw write_error(path, std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int error = errno;
  if (std::fclose(file) != 0 || !written)
    throw write_error(path, std::strerror(written ? errno : error));
}

} // namespace

void write_nifti(const std::filesystem::path &path, const ImageVolume &volume, NiftiContent content,
                 const std::array<double, 3> &voxel_mm, const std::string &description) {
  const nifti_1_header header = make_header(volume, content, voxel_mm, description);
  const std::vector<float> data = voxels(volume, content);
  std::vector<char> bytes(352 + data.size() * sizeof(float), 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + 352, data.data(), data.size() * sizeof(float));
  write_bytes(path, bytes);
}

} // namespace kview
