// NIfTI maps on arbitrary bytes: the header, the data behind it and the reading of a map
// through it, as `set pd "map.nii"` reads it. The first four bytes choose the reading (real or
// complex map, the grid `set dim` gives); the rest is the file.
#include "phantom/raw_reader.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 4)
    return 0;
  // The library takes the format from the file name, so the bytes go to a named file.
  static const std::string path = "/tmp/vortiq-nifti-fuzz-" + std::to_string(getpid()) + ".nii";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data + 4), static_cast<std::streamsize>(size - 4));
  vortiq::MapFile map;
  map.fileName = path;
  const vortiq::Int3 dim{1 + data[1] % 16, 1 + data[2] % 16, 1 + data[3] % 8};
  try {
    if (data[0] & 1)
      (void)vortiq::read_complex_map(map, vortiq::MapGrid(dim), {1.0f, 0.0f});
    else
      (void)vortiq::read_map(map, vortiq::MapGrid(dim));
  } catch (const std::runtime_error &) {
    // A clear refusal is a valid answer to a malformed file.
  }
  return 0;
}
