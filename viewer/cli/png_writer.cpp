#include "png_writer.hpp"

#include "common/replace_file.hpp"

#include <array>
#include <stdexcept>

#include <zlib.h>

namespace kview {
namespace {

void put_u32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t> &out, const char type[5],
               std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<std::uint32_t>(
                   ::crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
}

// The zlib stream of `raw` (RFC 1950), as PNG's IDAT chunks carry it.
std::vector<std::uint8_t> deflated(std::span<const std::uint8_t> raw) {
  uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(size);
  const int status =
      ::compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  if (status != Z_OK)
    throw std::runtime_error(std::string("PNG compression failed: ") + ::zError(status));
  z.resize(size);
  return z;
}

} // namespace

std::vector<std::uint8_t> encode_grey_png(std::span<const std::uint8_t> pixels, int width,
                                          int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    throw std::invalid_argument("PNG image size does not match its pixels");
  // Each row is preceded by its filter type, 0 (none).
  std::vector<std::uint8_t> raw;
  raw.reserve(static_cast<std::size_t>(height) * (width + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = pixels.subspan(static_cast<std::size_t>(y) * width, width);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit grey, deflate, no filter, no interlace
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", deflated(raw));
  put_chunk(png, "IEND", {});
  return png;
}

std::string png_write_failure_text(const std::filesystem::path &path, const std::string &reason) {
  return "cannot write PNG file:\"" + path.string() + "\": " + reason;
}

void write_grey_png(const std::filesystem::path &path, std::span<const std::uint8_t> pixels,
                    int width, int height) {
  const std::vector<std::uint8_t> png = encode_grey_png(pixels, width, height);
  if (const vortiq::ReplaceFailure failure =
          vortiq::try_replace_file(path, std::as_bytes(std::span(png)))) {
    failure.throw_if_interrupted();
    throw std::runtime_error(png_write_failure_text(path, failure.reason()));
  }
}

} // namespace kview
