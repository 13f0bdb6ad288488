#include "grey_panel.hpp"

namespace kview {

QList<QRgb> grey_palette() {
  QList<QRgb> palette;
  palette.reserve(128);
  for (int i = 0; i < 128; ++i)
    palette.append(qRgb(2 * i, 2 * i, 2 * i));
  return palette;
}

QImage panel_image(const std::uint8_t *bytes, int size) {
  QImage image(size, size, QImage::Format_Indexed8);
  image.setColorTable(grey_palette());
  for (int y = 0; y < size; ++y) {
    uchar *line = image.scanLine(y);
    const std::uint8_t *from = bytes + static_cast<std::size_t>(y) * size;
    for (int x = 0; x < size; ++x)
      line[x] = static_cast<uchar>(from[x] >> 1);
  }
  return image;
}

} // namespace kview
