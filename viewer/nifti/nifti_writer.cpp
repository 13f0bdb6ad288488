#include "nifti_writer.hpp"

#include "common/replace_file.hpp"

#include <nifti1.h>
#define ZLIB_CONST // an input that zlib only reads
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kview {
namespace {

static_assert(std::endian::native == std::endian::little,
              "NIfTI files are written in the machine's byte order, which the header declares "
              "only implicitly; this writer assumes little-endian like every other kit file");
static_assert(sizeof(nifti_1_header) == 348);

constexpr std::size_t data_offset = 352; // the header and four bytes that say "no extensions"

std::size_t voxel_count(const std::array<int, 4> &size) {
  std::size_t n = 1;
  for (int s : size)
    n *= static_cast<std::size_t>(s);
  return n;
}

void check_shape(const NiftiVolume &v) {
  constexpr int most = std::numeric_limits<short>::max();
  for (int s : v.size)
    if (s < 1 || s > most)
      throw std::invalid_argument("NIfTI volume size outside the header's range");
  const std::size_t voxels = voxel_count(v.size);
  const std::size_t imaginary = v.content == NiftiContent::Complex ? voxels : 0;
  if (v.values.size() != voxels || v.imaginary.size() != imaginary)
    throw std::invalid_argument("NIfTI volume size does not match its values");
}

// The qform of an affine without rotation (positive scales on the diagonal), or none.
bool set_unrotated_qform(nifti_1_header &h, const NiftiAffine &m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if ((r == c) != (m[r][c] != 0.0) || (r == c && m[r][c] < 0.0))
        return false;
  h.qform_code = NIFTI_XFORM_SCANNER_ANAT;
  h.quatern_b = h.quatern_c = h.quatern_d = 0.0f; // no rotation
  h.qoffset_x = static_cast<float>(m[0][3]);
  h.qoffset_y = static_cast<float>(m[1][3]);
  h.qoffset_z = static_cast<float>(m[2][3]);
  return true;
}

nifti_1_header make_header(const NiftiVolume &v, const NiftiAffine &m,
                           const std::string &description) {
  nifti_1_header h{};
  h.sizeof_hdr = 348;
  h.dim[0] = v.size[3] > 1 ? 4 : 3;
  for (int d = 0; d < 4; ++d)
    h.dim[d + 1] = static_cast<short>(v.size[static_cast<std::size_t>(d)]);
  for (int d = 5; d < 8; ++d)
    h.dim[d] = 1;
  const bool complex = v.content == NiftiContent::Complex;
  h.datatype = complex ? DT_COMPLEX64 : DT_FLOAT32;
  h.bitpix = complex ? 64 : 32;
  h.pixdim[0] = 1.0f; // qfac: a right-handed (i, j, k)
  for (int c = 0; c < 3; ++c)
    h.pixdim[c + 1] = static_cast<float>(std::hypot(m[0][c], m[1][c], m[2][c]));
  h.pixdim[4] = 1.0f;
  h.vox_offset = static_cast<float>(data_offset);
  h.scl_slope = 1.0f;
  h.xyzt_units = NIFTI_UNITS_MM;
  std::snprintf(h.descrip, sizeof h.descrip, "%s", description.c_str());
  set_unrotated_qform(h, m);
  h.sform_code = NIFTI_XFORM_SCANNER_ANAT;
  float *rows[3] = {h.srow_x, h.srow_y, h.srow_z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      rows[r][c] = static_cast<float>(m[r][c]);
  std::memcpy(h.magic, "n+1", 4);
  return h;
}

// The header, the empty extension flag and the voxels, uncompressed.
std::vector<std::uint8_t> file_bytes(const NiftiVolume &v, const nifti_1_header &header) {
  const std::size_t floats = v.values.size() + v.imaginary.size();
  std::vector<std::uint8_t> bytes(data_offset + floats * sizeof(float), 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::uint8_t *data = bytes.data() + data_offset;
  if (v.content == NiftiContent::Magnitude) {
    std::memcpy(data, v.values.data(), v.values.size_bytes());
    return bytes;
  }
  for (std::size_t i = 0; i < v.values.size(); ++i) {
    const float pair[2] = {v.values[i], v.imaginary[i]};
    std::memcpy(data + i * sizeof pair, pair, sizeof pair);
  }
  return bytes;
}

// One gzip stream (RFC 1952) of `raw` at zlib's default level, as gzip itself writes.
std::vector<std::uint8_t> gzipped(const std::vector<std::uint8_t> &raw) {
  // One deflate call takes at most 4 GiB; the largest volume (256^3 complex) is 128 MiB.
  if (raw.size() > std::numeric_limits<uInt>::max())
    throw std::runtime_error("NIfTI compression failed: the volume exceeds 4 GiB");
  z_stream stream{};
  constexpr int gzip_window = 15 + 16; // 32 KiB window, gzip header and trailer
  int status =
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip_window, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK)
    throw std::runtime_error(std::string("NIfTI compression failed: ") + zError(status));
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(raw.size())));
  stream.next_in = raw.data();
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  status = deflate(&stream, Z_FINISH); // deflateBound leaves room for the whole stream
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END)
    throw std::runtime_error(std::string("NIfTI compression failed: ") + zError(status));
  out.resize(written);
  return out;
}

} // namespace

NiftiAffine centred_affine(const std::array<int, 4> &size, const std::array<double, 3> &voxel_mm) {
  NiftiAffine m{};
  // Pixel n of an axis of N lies (n - N/2) voxels from the centre: the phantom's convention.
  for (int r = 0; r < 3; ++r) {
    m[r][r] = voxel_mm[static_cast<std::size_t>(r)];
    m[r][3] = -(size[static_cast<std::size_t>(r)] / 2) * voxel_mm[static_cast<std::size_t>(r)];
  }
  return m;
}

std::vector<std::uint8_t> encode_nifti(const NiftiVolume &volume, const NiftiAffine &affine,
                                       const std::string &description, bool gzip) {
  check_shape(volume);
  std::vector<std::uint8_t> bytes = file_bytes(volume, make_header(volume, affine, description));
  return gzip ? gzipped(bytes) : bytes;
}

bool names_gzip_file(const std::filesystem::path &path) { return path.string().ends_with(".gz"); }

std::string nifti_write_failure_text(const std::filesystem::path &path, const std::string &reason) {
  return "cannot write NIfTI file:\"" + path.string() + "\": " + reason;
}

void write_nifti(const std::filesystem::path &path, const NiftiVolume &volume,
                 const NiftiAffine &affine, const std::string &description) {
  const std::vector<std::uint8_t> bytes =
      encode_nifti(volume, affine, description, names_gzip_file(path));
  if (const vortiq::ReplaceFailure failure =
          vortiq::try_replace_file(path, std::as_bytes(std::span(bytes)))) {
    failure.throw_if_interrupted();
    throw std::runtime_error(nifti_write_failure_text(path, failure.reason()));
  }
}

} // namespace kview
