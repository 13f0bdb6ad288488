#pragma once
// Conversion of a display byte image into what the window draws: an 8-bit indexed image
// with the 128-grey palette, entry i being (2i, 2i, 2i), indexed by the byte halved.

#include <QImage>
#include <QList>
#include <QRgb>

#include <cstdint>

namespace kview {

// The 128 palette entries.
QList<QRgb> grey_palette();

// Contract: an M x M Format_Indexed8 image whose pixel (x, y) is palette entry
// bytes[y * M + x] / 2, row 0 at the top.
QImage panel_image(const std::uint8_t *bytes, int size);

} // namespace kview
