// Where the lines of a raw file land in k-space, for every layout.

#include "configurations.hpp"
#include "image_volume.hpp"
#include "line_placement.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kview {
namespace {

// The tests follow raw lines to their rows in the volume, through place_lines for whole inputs and
// line_position for single lines. A table of worked examples, each a record of this type, pins
// single samples, including their position along the line. Broader checks then show that row
// layouts cover each row once, that echo weighting picks the centre rows, and that echo-planar
// clears its surroundings. Line numbers run through the whole file, across slices or echoes, and
// not per slice.
struct PlacementCase {
  const char *program;
  int line;
  int sample;
  int z, y, x; // where the sample must land
};

// The placement examples: one non-zero sample in an otherwise zero file, and the one voxel it
// must reach.
const PlacementCase placement_cases[] = {
    {"kview_2", 0, 0, 0, 0, 0},
    {"kview_2", 1, 0, 0, 1, 0},
    {"kview_2", 255, 17, 0, 255, 17},
    {"kview_multislice_256x256x24", 25, 0, 1, 1, 0},
    {"kview_128x128x16_2D_multiecho", 16 * 5 + 3, 9, 3, 5, 9},
    {"kview_256x256_FSE_T2W", 0, 0, 0, 0, 0},
    {"kview_256x256_FSE_PDW", 0, 0, 0, 112, 0},
    {"kview_256x256_FSE_T2W", 7, 0, 0, 112, 0},
    {"kview_256x256_FSE_PDW", 7, 0, 0, 0, 0},
    {"kview_256x256_FSE_T2W", 128, 3, 0, 240, 3},
    {"kview_256x256_FSE_PDW", 128, 3, 0, 128, 3},
    {"kview_128x128x24_2D_multislice_FSE_T2W", 8, 0, 1, 0, 0},
    {"kview_128x128x24_2D_multislice_FSE_T2W", 8 * 24, 0, 0, 1, 0},
    {"kview_128x128x24_2D_multislice_FSE_PDW", 8 * 24, 0, 0, 57, 0},
    {"kview_128x128_2D_EPI", 1, 1, 0, 65, 191},
    {"kview_128x128_2D_EPI", 0, 127, 0, 64, 191},
    {"kview_128x128_2D_EPI", 0, 0, 0, 64, 64},
    {"kview_128x128_2D_EPI", 1, 0, 0, 65, 64},
    {"kview_128x128_2D_EPI", 1, 127, 0, 65, 65},
    {"kview_256x256x32_3D", 256, 0, 1, 0, 0},
    {"kview_128x128x32_3D", 128 * 3 + 2, 5, 3, 2, 5},
};

// In the echo-planar examples even lines run forwards from column 64, so samples 0 and 127 land at
// 64 and 191. Odd lines run backwards but keep sample 0 at 64: sample 1 goes to 192 - 1 = 191 and
// sample 127 to 65.
TEST(PlaceLines, ExamplesLandWhereTheLayoutSays) {
  for (const PlacementCase &c : placement_cases) {
    SCOPED_TRACE(::testing::Message() << c.program << " line " << c.line << " sample " << c.sample);
    const ViewerConfig &config = *find_config(c.program);
    std::vector<float> input(2 * config.sample_count(), 0.0f);
    const std::size_t s = static_cast<std::size_t>(c.line) * config.matrix + c.sample;
    input[2 * s] = 3.0f;
    input[2 * s + 1] = -4.0f;
    ImageVolume volume(config);
    place_lines(config, input, volume);
    const std::size_t at = volume.index(c.z, c.y, c.x);
    EXPECT_EQ(volume.real[at], 3.0f);
    EXPECT_EQ(volume.imag[at], -4.0f);
    // Counting over the whole volume catches a sample that is also copied to a second place, which
    // the check of the one voxel would miss.
    std::size_t non_zero = 0;
    for (std::size_t i = 0; i < volume.voxel_count(); ++i)
      non_zero += volume.real[i] != 0.0f || volume.imag[i] != 0.0f;
    EXPECT_EQ(non_zero, 1u);
  }
}

// Every line-per-row layout must fill each (slice, row) exactly once.
TEST(PlaceLines, RowLayoutsArePermutationsOfTheRows) {
  for (const NamedConfig &entry : catalogue()) {
    const ViewerConfig &c = *entry.config;
    // These two layouts are left out because the check is about layouts that place one line per
    // row through line_position.
    if (c.layout == LineLayout::EchoPlanar || c.layout == LineLayout::Volume)
      continue;
    SCOPED_TRACE(entry.name);
    std::set<std::pair<int, int>> rows;
    for (int line = 0; line < c.matrix * c.depth; ++line) {
      const LinePosition at = line_position(c, line);
      ASSERT_GE(at.z, 0);
      ASSERT_LT(at.z, c.depth);
      ASSERT_GE(at.y, 0);
      ASSERT_LT(at.y, c.matrix);
      rows.insert({at.z, at.y});
    }
    // There are as many lines as (slice, row) pairs and each position was in range, so a full set
    // means no row is hit twice and none is missed. For 256 x 256 x 24 that is 6144 pairs.
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.matrix * c.depth));
  }
}

// PDW puts the early echoes at the centre rows N/2 - h .. N/2 + h - 1, T2W the late ones.
TEST(PlaceLines, FastSpinEchoCentreRowsComeFromTheWeightedEchoes) {
  for (const char *program : {"kview_256x256_FSE_PDW", "kview_256x256_FSE_T2W"}) {
    const ViewerConfig &c = *find_config(program);
    // Half the height of the centre band. For 256 rows h is 16, so the band is rows 112 to 143: 32
    // rows, exactly the 256 / 8 lines that one of the eight echoes supplies.
    const int h = c.matrix / 16;
    const int centre_echo = c.fse_weighting == FseWeighting::PDW ? 0 : 7;
    for (int line = 0; line < c.matrix; ++line) {
      const LinePosition at = line_position(c, line);
      const bool centre = at.y >= c.matrix / 2 - h && at.y < c.matrix / 2 + h;
      // Equality tests both directions: the chosen echo must fall inside the band, and the other
      // seven must stay out of it.
      EXPECT_EQ(centre, line % 8 == centre_echo) << program << " line " << line;
    }
  }
}

// Echo-planar clears its field first: what a previous file left outside the central
// 128 x 128 must not survive.
TEST(PlaceLines, EchoPlanarClearsTheZeroField) {
  const ViewerConfig &c = configs::kview_128x128_2D_EPI;
  ImageVolume volume(c);
  // The leftovers sit in opposite corners, one in each array, so clearing just one array or one
  // side would be noticed.
  volume.real[volume.index(0, 0, 0)] = 7.0f;
  volume.imag[volume.index(0, 255, 255)] = 7.0f;
  std::vector<float> input(2 * c.sample_count(), 1.0f);
  place_lines(c, input, volume);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      // The 128 lines and columns are centred in 256, so they cover 64 to 191. The input is all
      // ones, which makes the reversed odd lines irrelevant here.
      const bool inside = y >= 64 && y < 192 && x >= 64 && x < 192;
      ASSERT_EQ(volume.real[volume.index(0, y, x)], inside ? 1.0f : 0.0f) << y << "," << x;
      ASSERT_EQ(volume.imag[volume.index(0, y, x)], inside ? 1.0f : 0.0f) << y << "," << x;
    }
}

TEST(PlaceLines, RejectsAnInputOfTheWrongSize) {
  const ViewerConfig &c = configs::kview_128x128_2D_Cartesian;
  ImageVolume volume(c);
  // Short by exactly one complex sample, the smallest shortfall that still leaves whole pairs.
  std::vector<float> input(2 * c.sample_count() - 2);
  EXPECT_THROW(place_lines(c, input, volume), std::invalid_argument);
}

} // namespace
} // namespace kview
