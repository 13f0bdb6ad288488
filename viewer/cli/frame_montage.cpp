#include "frame_montage.hpp"

#include <algorithm>
#include <cmath>

namespace kview {

Montage magnitude_montage(std::span<const float> values, int width, int height, int count) {
  Montage m;
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
  const int rows = (count + columns - 1) / columns;
  m.width = columns * (width + 1) - 1;
  m.height = rows * (height + 1) - 1;
  m.pixels.assign(static_cast<std::size_t>(m.width) * m.height, 0);
  float largest = 0.0f;
  for (float v : values)
    if (std::isfinite(v))
      largest = std::max(largest, v);
  if (!(largest > 0.0f))
    return m;
  for (int image = 0; image < count; ++image) {
    const int left = (image % columns) * (width + 1), top = (image / columns) * (height + 1);
    const float *in = values.data() + static_cast<std::size_t>(image) * width * height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const float v = in[static_cast<std::size_t>(y) * width + x];
        const float t = std::isfinite(v) ? std::clamp(v / largest, 0.0f, 1.0f) : 0.0f;
        m.pixels[static_cast<std::size_t>(top + y) * m.width + left + x] =
            static_cast<std::uint8_t>(std::lround(255.0f * t));
      }
  }
  return m;
}

} // namespace kview
