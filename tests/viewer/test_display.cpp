// The grey-level images of the displayed slice, against worked values.

#include "configurations.hpp"
#include "display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kview {
namespace {

// A 128 x 128 x 24 volume whose displayed slice (6) starts with the given values (the rest
// of the slice repeats the first value), and whose other slices hold values that would
// change every scale if they were looked at.
struct SliceFixture {
  explicit SliceFixture(const ViewerConfig &c) : config(c), volume(c), images(c.image_size) {
    for (auto *array : {&volume.real, &volume.imag, &volume.magnitude, &volume.phase})
      for (std::size_t i = 0; i < array->size(); ++i)
        (*array)[i] = 1.0e6f;
  }
  void set(AlignedBuffer<float> &array, std::vector<float> values) {
    const std::size_t first = volume.index(config.display_index, 0, 0);
    for (std::size_t i = 0; i < volume.slice_voxels(); ++i)
      array[first + i] = values[std::min(i, values.size() - 1)];
  }
  void set_all(std::vector<float> mag, std::vector<float> phase, std::vector<float> re,
               std::vector<float> im) {
    set(volume.magnitude, mag);
    set(volume.phase, phase);
    set(volume.real, re);
    set(volume.imag, im);
    prepare_display(volume, config, images);
  }
  ViewerConfig config;
  ImageVolume volume;
  DisplayImages images;
};

const ViewerConfig &multislice = configs::kview_128x128x24_2D_multislice;

TEST(PrepareDisplay, MagnitudeScaleIncludesTheMarginAndTheMinimum) {
  // max 1, min 0: r = 1.0001 and the maximum shows as 254; kview_2's margin 0.01 gives 252.
  SliceFixture common(multislice);
  common.set_all({0.0f, 1.0f, 0.5f}, {0}, {0}, {0});
  EXPECT_EQ(common.images.magnitude[0], 0);
  EXPECT_EQ(common.images.magnitude[1], 254);
  EXPECT_EQ(common.images.magnitude[2], 127);

  SliceFixture k2(configs::kview_2);
  k2.set_all({0.0f, 1.0f}, {0}, {0}, {0});
  EXPECT_EQ(k2.images.magnitude[1], 252);
}

// Minimum 0.5, maximum 10: r = 9.5001, so magnitudes from about 9.54 up pass 255. They
// saturate at 255 instead of wrapping to dark values.
TEST(PrepareDisplay, MagnitudeAboveTheScaleSaturates) {
  SliceFixture f(multislice);
  f.set_all({0.5f, 10.0f, 9.6f, 9.5f, 5.0f}, {0}, {0}, {0});
  EXPECT_EQ(f.images.magnitude[0], 13);  // trunc(0.5 / 9.5001 * 255)
  EXPECT_EQ(f.images.magnitude[1], 255); // 268.4 would have wrapped to 12
  EXPECT_EQ(f.images.magnitude[2], 255); // 257.7 would have wrapped to 1
  EXPECT_EQ(f.images.magnitude[3], 254); // 254.997
  EXPECT_EQ(f.images.magnitude[4], 134);
}

TEST(PrepareDisplay, PhaseMapsOntoTheByteCircle) {
  SliceFixture f(multislice);
  f.set_all({0}, {0.0f, -3141.59f, 3130.0f, 3100.0f, -3141.5927734375f, 3141.5927734375f}, {0},
            {0});
  EXPECT_EQ(f.images.phase[0], 129);
  EXPECT_EQ(f.images.phase[1], 2);
  EXPECT_EQ(f.images.phase[2], 0);
  EXPECT_EQ(f.images.phase[3], 255);
  EXPECT_EQ(f.images.phase[4], 1); // -pi as a float lies just below -255
  EXPECT_EQ(f.images.phase[5], 0);
}

TEST(PrepareDisplay, AllZeroRealAndImaginaryAreBlack) {
  SliceFixture f(multislice);
  f.set_all({0}, {0}, {0.0f}, {0.0f});
  EXPECT_EQ(f.images.real[0], 0);
  EXPECT_EQ(f.images.imaginary[0], 0);
  EXPECT_EQ(f.images.real[f.volume.slice_voxels() - 1], 0);
}

// Real values in [2000, 3000]: kview_2 scales from its bound 1000, the others from the
// minimum 2000; the imaginary slice is zero so the real range sets the common scale.
TEST(PrepareDisplay, SignedBoundSetsTheStartOfTheRealScale) {
  SliceFixture k2(configs::kview_2);
  k2.set_all({0}, {0}, {2000.0f, 3000.0f, 2500.0f}, {0.0f});
  EXPECT_EQ(k2.images.real[0], 127); // (2000 - 1000) / 2000.0001 * 255
  EXPECT_EQ(k2.images.real[1], 254);
  EXPECT_EQ(k2.images.real[2], 191);

  SliceFixture common(multislice);
  common.set_all({0}, {0}, {2000.0f, 3000.0f, 2500.0f}, {0.0f});
  EXPECT_EQ(common.images.real[0], 0);
  EXPECT_EQ(common.images.real[1], 254);
  EXPECT_EQ(common.images.real[2], 127);
  EXPECT_EQ(common.images.imaginary[0], 0);
}

// The imaginary panel shows -im on the scale shared with the real panel: the wider range of
// the two sets it.
TEST(PrepareDisplay, ImaginaryPanelIsNegatedOnTheCommonScale) {
  SliceFixture f(multislice);
  f.set_all({0}, {0}, {0.0f, 0.5f, 0.25f}, {-1.0f, 1.0f, 0.0f});
  EXPECT_EQ(f.images.imaginary[0], 254); // -im = 1, the top of [-1, 1]
  EXPECT_EQ(f.images.imaginary[1], 0);
  EXPECT_EQ(f.images.imaginary[2], 127);
  EXPECT_EQ(f.images.real[1], 63); // 0.5 / 2.0001 * 255 on the imaginary range
}

TEST(PrepareDisplay, NonNumbersGiveBlackWithoutSpoilingTheScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SliceFixture f(multislice);
  f.set_all({nan, 1.0f, 0.0f}, {nan, 0.0f}, {nan, 1.0f, 0.0f}, {0.0f});
  EXPECT_EQ(f.images.magnitude[0], 0);
  EXPECT_EQ(f.images.magnitude[1], 254);
  EXPECT_EQ(f.images.phase[0], 0);
  EXPECT_EQ(f.images.phase[1], 129);
  EXPECT_EQ(f.images.real[0], 0);
  EXPECT_EQ(f.images.real[1], 254);
}

TEST(PrepareDisplay, ShownGreyIsTheByteHalvedThenDoubled) {
  EXPECT_EQ(displayed_grey(0), 0);
  EXPECT_EQ(displayed_grey(1), 0);
  EXPECT_EQ(displayed_grey(129), 128);
  EXPECT_EQ(displayed_grey(255), 254);
}

} // namespace
} // namespace kview
