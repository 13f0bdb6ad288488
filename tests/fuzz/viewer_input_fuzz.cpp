// The viewer's file reading and line placement on arbitrary bytes, for every configuration:
// the first byte picks the configuration, the rest is the raw file. Configurations whose
// volume is small enough to place in a fuzzing run read and place the whole file; for the
// large ones (256 x 256 planes and 3D volumes) every line's position is checked instead.
#include "configurations.hpp"
#include "image_volume.hpp"
#include "line_placement.hpp"
#include "raw_file.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr std::size_t placed_voxels_limit = 128 * 128 * 32;

struct Placement {
  explicit Placement(const kview::ViewerConfig &config)
      : input(2 * config.sample_count()), volume(config) {}
  std::vector<float> input;
  kview::ImageVolume volume;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1)
    return 0;
  const auto configs = kview::catalogue();
  const kview::ViewerConfig &config = *configs[data[0] % configs.size()].config;
  if (config.voxel_count() > placed_voxels_limit) {
    // Rows of their own only in the one-line-per-row layouts (the placement's contract).
    if (config.layout == kview::LineLayout::Volume ||
        config.layout == kview::LineLayout::EchoPlanar)
      return 0;
    const int lines = config.matrix * config.depth;
    for (int line = 0; line < lines; ++line) {
      const kview::LinePosition at = kview::line_position(config, line);
      if (at.z < 0 || at.z >= config.depth || at.y < 0 || at.y >= config.matrix)
        std::abort();
    }
    return 0;
  }
  static std::map<const kview::ViewerConfig *, std::unique_ptr<Placement>> placements;
  auto &placement = placements[&config];
  if (!placement)
    placement = std::make_unique<Placement>(config);

  const int fd = memfd_create("raw", 0);
  if (fd < 0)
    return 0;
  const std::size_t file_size = size - 1;
  if (file_size > 0 && write(fd, data + 1, file_size) != static_cast<ssize_t>(file_size)) {
    close(fd);
    return 0;
  }
  const kview::ReadResult read =
      kview::read_raw_floats("/proc/self/fd/" + std::to_string(fd), placement->input);
  close(fd);
  if (read.status == kview::ReadStatus::Complete || read.status == kview::ReadStatus::Short)
    kview::place_lines(config, placement->input, placement->volume, 1);
  return 0;
}
