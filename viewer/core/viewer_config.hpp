#pragma once
// The configuration record that each kview program carries compiled in: matrix size,
// number of slices, echoes or partitions, the order in which the acquisition wrote its
// lines, and the display constants.

#include <cstddef>
#include <string>
#include <string_view>

namespace kview {

// How the lines of a raw file are placed into k-space.
enum class LineLayout {
  Cartesian,    // line L is row L of the one image
  Interleaved,  // multi-slice and multi-echo: line L is slice L mod Z, row L div Z
  FastSpinEcho, // echo trains of 8 lines, cycling through the slices first
  EchoPlanar,   // 128 x 128 k-space in the middle of a 256 x 256 zero field, odd lines reversed
  Volume,       // 3D: the file is the k-space volume, x fastest, then y, then z
};

// Which echoes of a fast-spin-echo train fill the centre of k-space.
enum class FseWeighting {
  NoWeighting, // not a fast-spin-echo configuration
  PDW,         // the first echoes (proton-density weighting)
  T2W,         // the last echoes (T2 weighting)
};

struct ViewerConfig {
  std::string_view title; // window title
  int matrix = 0;         // N: samples per line and lines per image in the file
  int image_size = 0;     // M: reconstructed in-plane size (N except for echo-planar)
  int depth = 1;          // Z: slices, echoes or 3D partitions
  LineLayout layout = LineLayout::Cartesian;
  FseWeighting fse_weighting = FseWeighting::NoWeighting;
  int display_index = 0; // slice, echo or partition shown on screen
  double magnitude_margin = 0.0001;
  double signed_bound = 100000.0;

  // Complex samples the raw file is expected to hold: N x N x Z.
  std::size_t sample_count() const {
    return static_cast<std::size_t>(matrix) * static_cast<std::size_t>(matrix) *
           static_cast<std::size_t>(depth);
  }
  // Floats of each image array (real, imag, magnitude, phase): Z x M x M.
  std::size_t voxel_count() const {
    return static_cast<std::size_t>(depth) * static_cast<std::size_t>(image_size) *
           static_cast<std::size_t>(image_size);
  }
  std::size_t raw_file_bytes() const { return 8 * sample_count(); }
  std::size_t result_file_bytes() const { return 4 * voxel_count(); }
};

// Empty when the record is consistent (power-of-two transform lengths, a layout that fits
// the sizes, a display index inside the volume); otherwise the reason it is not. The
// nineteen compiled-in records all pass; records made up for tests are checked the same way.
std::string config_problem(const ViewerConfig &config);

// Throws std::invalid_argument carrying config_problem's text for an inconsistent record.
void validate_config(const ViewerConfig &config);

} // namespace kview
