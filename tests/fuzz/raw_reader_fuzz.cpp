// The raw volume reader on arbitrary bytes, element types, sizes, factors and offsets, and the
// diffusion maps' checks and step factors on what it reads. The first 20 bytes choose the
// reading; the rest is the file, handed over as a memory file.
#include "diffusion/diffusion_maps.hpp"
#include "phantom/raw_reader.hpp"

#include <cmath>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {
template <class T> T take(const std::uint8_t *&data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  data += sizeof value;
  return value;
}
// A diffusivity map or a tensor's six volumes as a run reads and checks them; a tensor that
// passes must have a finite step factor.
void check_diffusion(const vortiq::MapFile &map, const vortiq::Int3 &dim, bool tensor) {
  const vortiq::MapGrid grid(dim, tensor ? vortiq::tensor_components : 1);
  const vortiq::RealMap values = vortiq::read_map(map, grid);
  const vortiq::VoxelGrid voxels{dim.x, dim.y, dim.z};
  if (!tensor) {
    vortiq::check_diffusivities(values.data(), grid.voxels, voxels, "map");
    return;
  }
  vortiq::check_diffusion_tensors(values.data(), grid.voxels, voxels, "map");
  for (std::size_t v = 0; v < grid.voxels; ++v) {
    vortiq::Tensor t{};
    for (std::size_t c = 0; c < t.size(); ++c)
      t[c] = values[c * grid.voxels + v];
    for (double l : vortiq::semidefinite_factor(t))
      if (!std::isfinite(l))
        __builtin_trap();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  constexpr std::size_t header = 20;
  if (size < header)
    return 0;
  const std::uint8_t *p = data;
  vortiq::MapFile map;
  map.dtype = static_cast<vortiq::DataType>(take<std::uint8_t>(p) % 12);
  const std::uint8_t mode = take<std::uint8_t>(p);
  const std::uint16_t nx = take<std::uint16_t>(p);
  map.factor = take<double>(p);
  map.offset = take<double>(p);
  const std::size_t file_size = size - header;

  const int fd = memfd_create("raw", 0);
  if (fd < 0)
    return 0;
  if (file_size > 0 && write(fd, p, file_size) != static_cast<ssize_t>(file_size)) {
    close(fd);
    return 0;
  }
  map.fileName = "/proc/self/fd/" + std::to_string(fd);
  try {
    // Sizes from the header, kept small enough that a valid reading allocates little.
    const vortiq::Int3 dim{nx % 4096, 1 + mode % 4, 1};
    const std::size_t n = vortiq::voxel_count(dim);
    if (mode & 0x80)
      (void)vortiq::read_complex_map(map, n, {1.0f, 0.0f});
    else if (mode & 0x40)
      check_diffusion(map, dim, (mode & 0x20) != 0);
    else
      (void)vortiq::read_map(map, n);
  } catch (const std::runtime_error &) {
    // A clear refusal is a valid answer to malformed input.
  }
  close(fd);
  return 0;
}
