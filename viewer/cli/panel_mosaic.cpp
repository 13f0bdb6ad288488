#include "panel_mosaic.hpp"

#include <array>

namespace kview {

std::vector<std::uint8_t> panel_mosaic(const DisplayImages &images) {
  std::vector<std::uint8_t> mosaic(static_cast<std::size_t>(mosaic_size) * mosaic_size);
  const std::array<const AlignedBuffer<std::uint8_t> *, 4> panels{&images.magnitude, &images.phase,
                                                                  &images.real, &images.imaginary};
  const int M = images.size;
  for (int p = 0; p < 4; ++p) {
    const int left = (p % 2) * mosaic_panel;
    const int top = (p / 2) * mosaic_panel;
    const std::uint8_t *bytes = panels[p]->data();
    for (int y = 0; y < mosaic_panel; ++y) {
      const std::size_t source_row = static_cast<std::size_t>(y * M / mosaic_panel) * M;
      std::uint8_t *out = mosaic.data() + static_cast<std::size_t>(top + y) * mosaic_size + left;
      for (int x = 0; x < mosaic_panel; ++x)
        out[x] = displayed_grey(bytes[source_row + x * M / mosaic_panel]);
    }
  }
  return mosaic;
}

} // namespace kview
