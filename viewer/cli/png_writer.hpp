#pragma once
// A minimal PNG writer for 8-bit grey images, with stored (uncompressed) deflate blocks, so
// that the headless command needs no image library.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kview {

// CRC-32 (ISO 3309, the PNG and zlib one) of `bytes`, continuing from `crc`.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// Adler-32 (RFC 1950) of `bytes`.
std::uint32_t adler32(std::span<const std::uint8_t> bytes);

// Contract: the PNG file of a width x height 8-bit greyscale image whose rows (row 0 at the
// top) are `pixels` read row by row; throws std::invalid_argument if the sizes do not match.
std::vector<std::uint8_t> encode_grey_png(std::span<const std::uint8_t> pixels, int width,
                                          int height);

// Writes encode_grey_png's bytes to `path`; throws std::runtime_error naming the path on
// failure.
void write_grey_png(const std::filesystem::path &path, std::span<const std::uint8_t> pixels,
                    int width, int height);

} // namespace kview
