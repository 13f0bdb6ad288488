#include "viewer_config.hpp"

#include <stdexcept>

namespace kview {
namespace {

bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

std::string layout_problem(const ViewerConfig &c) {
  switch (c.layout) {
  case LineLayout::Cartesian:
    if (c.depth != 1)
      return "a Cartesian configuration holds one image (depth 1)";
    break;
  case LineLayout::Interleaved:
    break;
  case LineLayout::FastSpinEcho:
    if (c.matrix % 16 != 0)
      return "a fast-spin-echo matrix must be a multiple of 16 (echo trains of 8, N/16 rows "
             "apart)";
    if (c.fse_weighting == FseWeighting::NoWeighting)
      return "a fast-spin-echo configuration needs a PDW or T2W weighting";
    break;
  case LineLayout::EchoPlanar:
    if (c.depth != 1 || c.image_size <= c.matrix)
      return "an echo-planar configuration holds one image larger than its matrix";
    break;
  case LineLayout::Volume:
    if (!is_power_of_two(c.depth))
      return "a 3D depth must be a power of two (it is a transform length)";
    break;
  }
  if (c.layout != LineLayout::EchoPlanar && c.image_size != c.matrix)
    return "the image size must equal the matrix outside echo-planar configurations";
  if (c.layout != LineLayout::FastSpinEcho && c.fse_weighting != FseWeighting::NoWeighting)
    return "only fast-spin-echo configurations have a weighting";
  return {};
}

} // namespace

std::string config_problem(const ViewerConfig &c) {
  if (!is_power_of_two(c.matrix) || !is_power_of_two(c.image_size))
    return "matrix and image size must be powers of two";
  if (c.depth < 1)
    return "depth must be at least 1";
  if (c.display_index < 0 || c.display_index >= c.depth)
    return "the display index must name a slice of the volume";
  return layout_problem(c);
}

void validate_config(const ViewerConfig &config) {
  if (auto problem = config_problem(config); !problem.empty())
    throw std::invalid_argument("Invalid viewer configuration \"" + std::string(config.title) +
                                "\": " + problem);
}

} // namespace kview
