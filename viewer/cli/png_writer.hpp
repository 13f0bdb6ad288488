#pragma once
// A minimal PNG writer for 8-bit grey images on zlib, so that the headless command needs no
// image library.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kview {

// Contract: the PNG file of a width x height 8-bit greyscale image whose rows (row 0 at the
// top) are `pixels` read row by row, every row unfiltered and the whole deflated at zlib's
// best compression; throws std::invalid_argument if the sizes do not match and
// std::runtime_error if zlib fails.
std::vector<std::uint8_t> encode_grey_png(std::span<const std::uint8_t> pixels, int width,
                                          int height);

// "cannot write PNG file:"PATH": REASON", the one wording of a failed PNG write (kspace-recon's and
// the kview browser's).
std::string png_write_failure_text(const std::filesystem::path &path, const std::string &reason);

// Writes encode_grey_png's bytes to `path`, replacing the file as the kit replaces every file
// it writes; throws std::runtime_error naming the path on failure, Interrupted when SIGINT or
// SIGTERM stopped it.
void write_grey_png(const std::filesystem::path &path, std::span<const std::uint8_t> pixels,
                    int width, int height);

} // namespace kview
