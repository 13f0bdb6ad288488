#include "panel_rendering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kview {
namespace {

constexpr double kspace_decades = 5.0;

std::uint32_t grey(std::uint8_t g) { return 0xFF000000u | g * 0x010101u; }

std::uint8_t unit_to_byte(double t) {
  return static_cast<std::uint8_t>(std::floor(std::clamp(t, 0.0, 1.0) * 255.0 + 0.5));
}

struct ShownComplex {
  float real, imag;
};

// The phase panel's value at (z, y, x): its coil's image, with the shift's sign undone unless
// the unshifted view is asked for.
ShownComplex shown_complex(const CoilScan &scan, const PanelSettings &s, int z, int y, int x) {
  const CoilImages &coil = scan.coil(std::max(s.coil, 0));
  const std::size_t i = scan.index(z, y, x);
  const float sign =
      s.unshifted_phase ? 1.0f : static_cast<float>(half_fov_sign(scan.checkerboard(), z, y, x));
  return {sign * coil.real[i], sign * coil.imag[i]};
}

double shown_phase(const CoilScan &scan, const PanelSettings &s, int z, int y, int x) {
  const ShownComplex value = shown_complex(scan, s, z, y, x);
  return std::atan2(static_cast<double>(value.imag), static_cast<double>(value.real));
}

double shown_magnitude(const CoilScan &scan, const PanelSettings &s, std::size_t i) {
  if (s.coil < 0)
    return scan.combined_magnitude()[i];
  const CoilImages &coil = scan.coil(s.coil);
  return std::hypot(static_cast<double>(coil.real[i]), static_cast<double>(coil.imag[i]));
}

} // namespace

std::uint8_t window_level_byte(double v, const WindowLevel &wl) {
  if (std::isnan(v))
    return 0;
  const double bottom = wl.level - wl.window / 2;
  const double t = (v - bottom) / wl.window;
  if (t <= 0.0)
    return 0;
  if (t >= 1.0)
    return 255;
  return static_cast<std::uint8_t>(std::floor(t * 255.0 + 0.5));
}

WindowLevel full_range(std::span<const float> values) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (float v : values)
    if (std::isfinite(v)) {
      lo = std::min(lo, static_cast<double>(v));
      hi = std::max(hi, static_cast<double>(v));
    }
  if (!(lo < hi))
    return {1.0, std::isfinite(lo) ? lo : 0.0};
  return {hi - lo, (hi + lo) / 2};
}

std::uint32_t phase_colour(double radians, PhaseColours colours) {
  if (std::isnan(radians))
    return grey(0);
  if (colours == PhaseColours::Grey)
    return grey(unit_to_byte((radians + std::numbers::pi) / (2 * std::numbers::pi)));
  std::uint32_t rgb = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    const double t = 0.5 + 0.5 * std::cos(radians - c * 2 * std::numbers::pi / 3);
    rgb |= static_cast<std::uint32_t>(unit_to_byte(t)) << (16 - 8 * c);
  }
  return rgb;
}

int half_fov_sign(const ViewerConfig &config, int z, int y, int x) {
  return half_fov_sign(
      config.layout == LineLayout::Volume ? Checkerboard::Volume : Checkerboard::InPlane, z, y, x);
}

int half_fov_sign(Checkerboard checkerboard, int plane, int y, int x) {
  if (checkerboard == Checkerboard::None)
    return 1;
  const int parity = x + y + (checkerboard == Checkerboard::Volume ? plane : 0);
  return parity % 2 == 0 ? 1 : -1;
}

std::string_view stack_axis_name(const ViewerConfig &config) {
  if (config.depth <= 1)
    return {};
  if (config.layout == LineLayout::Volume)
    return "Partition";
  // Multi-echo and multi-slice share the interleaved line order; only the title tells them.
  if (config.title.find("multiecho") != std::string_view::npos)
    return "Echo";
  return "Slice";
}

VoxelReadout voxel_readout(const CoilScan &scan, const PanelSettings &settings, int z, int y,
                           int x) {
  return {shown_magnitude(scan, settings, scan.index(z, y, x)),
          shown_phase(scan, settings, z, y, x)};
}

std::vector<float> shown_magnitude_volume(const CoilScan &scan, const PanelSettings &settings) {
  std::vector<float> volume(scan.voxels());
  for (std::size_t i = 0; i < volume.size(); ++i)
    volume[i] = static_cast<float>(shown_magnitude(scan, settings, i));
  return volume;
}

ComplexVolume shown_complex_volume(const CoilScan &scan, const PanelSettings &settings) {
  ComplexVolume volume{std::vector<float>(scan.voxels()), std::vector<float>(scan.voxels())};
  for (int z = 0; z < scan.planes(); ++z)
    for (int y = 0; y < scan.height(); ++y)
      for (int x = 0; x < scan.width(); ++x) {
        const ShownComplex value = shown_complex(scan, settings, z, y, x);
        const std::size_t i = scan.index(z, y, x);
        volume.real[i] = value.real;
        volume.imag[i] = value.imag;
      }
  return volume;
}

std::pair<int, int> panel_size(const CoilScan &scan, PanelKind kind) {
  if (kind == PanelKind::KSpace)
    return {scan.kspace_width(), scan.kspace_height()};
  return {scan.width(), scan.height()};
}

void render_panel(const CoilScan &scan, PanelKind kind, int z, const PanelSettings &settings,
                  std::span<std::uint32_t> pixels) {
  const int w = scan.width(), h = scan.height();
  const std::size_t first = scan.index(z, 0, 0);
  switch (kind) {
  case PanelKind::Magnitude:
    for (int i = 0; i < w * h; ++i)
      pixels[i] =
          grey(window_level_byte(shown_magnitude(scan, settings, first + i), settings.magnitude));
    return;
  case PanelKind::Phase:
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels[y * w + x] = phase_colour(shown_phase(scan, settings, z, y, x), settings.colours);
    return;
  case PanelKind::KSpace: {
    const std::size_t n = static_cast<std::size_t>(scan.kspace_width()) * scan.kspace_height();
    if (n == 0)
      return;
    const float *k = scan.coil(std::max(settings.coil, 0)).kspace_magnitude.data() + z * n;
    const float largest = *std::max_element(k, k + n);
    const double top = largest > 0 ? std::log10(static_cast<double>(largest)) : 0.0;
    const WindowLevel decades{kspace_decades, top - kspace_decades / 2};
    for (std::size_t i = 0; i < n; ++i)
      pixels[i] = k[i] > 0 ? grey(window_level_byte(std::log10(static_cast<double>(k[i])), decades))
                           : grey(0);
    return;
  }
  }
}

} // namespace kview
