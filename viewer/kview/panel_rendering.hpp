#pragma once
// What the kview browser's panels show, as pixels: the magnitude through a window and level,
// the phase through a colour map (after the half-field-of-view shift unless asked not to),
// and the log-magnitude of k-space; and the volumes behind them, for export. No toolkit; the window
// layer only draws the pixels.

#include "coil_scan.hpp"
#include "viewer_config.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kview {

enum class PanelKind { Magnitude, Phase, KSpace };
enum class PhaseColours { Cyclic, Grey };

// The magnitude range shown from black to white: [level - window / 2, level + window / 2].
struct WindowLevel {
  double window = 1.0; // > 0
  double level = 0.5;
};

// Contract: 0 for v at or below the window's bottom (and for NaN), 255 at or above its top,
// else round((v - bottom) / window x 255) with halves rounded up.
std::uint8_t window_level_byte(double v, const WindowLevel &wl);

// The window and level that span the finite values of `values` from the smallest to the
// largest; a constant or empty slice gets a window of 1 around its value.
WindowLevel full_range(std::span<const float> values);

// Contract: 0xFFRRGGBB of a phase in radians. Cyclic: a colour wheel, continuous through
// +-pi, channel c = round(255 (0.5 + 0.5 cos(phase - c 2 pi / 3))) for red, green, blue;
// grey: -pi black to +pi white, linear.
std::uint32_t phase_colour(double radians, PhaseColours colours);

// (-1)^(x + y), and (-1)^(x + y + z) for a 3D volume: the kview transform puts k = 0 at
// index N/2, which shifts the image by half a field of view along every transformed axis;
// multiplying by this sign undoes the shift's phase ramp (the checkerboard).
int half_fov_sign(const ViewerConfig &config, int z, int y, int x);
// The same for a scan: 1 everywhere for one without the checkerboard (MRD, NIfTI).
int half_fov_sign(Checkerboard checkerboard, int plane, int y, int x);

// The name of the axis the slider moves through: "Slice", "Echo" or "Partition"; empty when
// the configuration holds a single image.
std::string_view stack_axis_name(const ViewerConfig &config);

struct PanelSettings {
  int coil = -1; // -1: all coils (magnitude combined, phase and k-space of coil 0)
  WindowLevel magnitude;
  PhaseColours colours = PhaseColours::Cyclic;
  bool unshifted_phase = false; // true: the phase as transformed, with the checkerboard
};

struct VoxelReadout {
  double magnitude;
  double phase; // radians, as the phase panel shows it
};

// The values behind pixel (x, y) of plane `plane`.
VoxelReadout voxel_readout(const CoilScan &scan, const PanelSettings &settings, int plane, int y,
                           int x);

// Contract: the magnitude panel's whole volume, every plane, in the scan's order:
// voxel_readout's magnitude, rounded once to float.
std::vector<float> shown_magnitude_volume(const CoilScan &scan, const PanelSettings &settings);

struct ComplexVolume {
  std::vector<float> real, imag; // every plane, the scan's order
};

// Contract: the complex image behind the phase panel, every slice: its coil (coil 1 while all
// coils are combined) times half_fov_sign unless unshifted_phase, so that its argument is the
// shown phase. Exact: the sign only flips both parts.
ComplexVolume shown_complex_volume(const CoilScan &scan, const PanelSettings &settings);

// The pixels of a panel: width and height of the images, or of k-space for the k-space panel
// (0 x 0 when the scan has none).
std::pair<int, int> panel_size(const CoilScan &scan, PanelKind kind);

// Contract: plane `plane` of one panel as panel_size pixels 0xFFRRGGBB, row 0 at the top: the
// magnitude as grey window_level_byte; the phase as phase_colour; k-space as grey
// window_level_byte of log10 |k| over the five decades below the plane's largest |k| (zero and
// below: black).
void render_panel(const CoilScan &scan, PanelKind kind, int plane, const PanelSettings &settings,
                  std::span<std::uint32_t> pixels);

} // namespace kview
