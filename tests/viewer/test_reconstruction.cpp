// Reading, transforming and deriving images from raw files, against the single-sample
// cases and a plain composition of the one-line definition.

#include "configurations.hpp"
#include "fft_radix2.hpp"
#include "line_placement.hpp"
#include "reconstruction.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace kview {
namespace {

using kview::testing::ScratchFolder;
using kview::testing::write_samples;
using Samples = std::vector<std::complex<float>>;

Samples impulse(const ViewerConfig &c, std::size_t at, std::complex<float> value = 1.0f) {
  Samples s(c.sample_count());
  s[at] = value;
  return s;
}

Samples random_samples(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist;
  Samples s(n);
  for (auto &v : s)
    v = {dist(gen), dist(gen)};
  return s;
}

bool same_bits(const AlignedBuffer<float> &a, const AlignedBuffer<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool same_volume(const ImageVolume &a, const ImageVolume &b) {
  return same_bits(a.real, b.real) && same_bits(a.imag, b.imag) &&
         same_bits(a.magnitude, b.magnitude) && same_bits(a.phase, b.phase);
}

// One sample 1 + 0i at line 0, sample 0: the transform is the constant 1/256.
TEST(Reconstruct, ImpulseAtTheOriginGivesAConstantImage) {
  ScratchFolder dir;
  write_samples(dir / "k.flt", impulse(configs::kview_2, 0));
  Reconstruction recon(configs::kview_2);
  ASSERT_EQ(recon.reconstruct(dir / "k.flt").status, ReadStatus::Complete);
  const ImageVolume &v = recon.volume();
  for (std::size_t i = 0; i < v.voxel_count(); ++i) {
    ASSERT_EQ(v.real[i], 1.0f / 256.0f);
    ASSERT_EQ(v.imag[i], 0.0f);
    ASSERT_EQ(v.magnitude[i], 0.00390625f);
    ASSERT_EQ(v.phase[i], 0.0f);
  }
}

// Sample 1 of line 0 gives a linear phase along x, line 1 one along y:
// exp(-2 pi i x / 256) / 256. Float twiddles and two scaled passes keep each value within a
// few float ulps of 1/256 in magnitude; 1e-8 absolute is about 0.3 % of an ulp at 1/256 * 256.
TEST(Reconstruct, ShiftedImpulsesGiveLinearPhases) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_2;
  for (bool along_y : {false, true}) {
    write_samples(dir / "k.flt", impulse(c, along_y ? 256 : 1));
    Reconstruction recon(c);
    ASSERT_TRUE(succeeded(recon.reconstruct(dir / "k.flt")));
    const ImageVolume &v = recon.volume();
    for (int y = 0; y < 256; y += 5)
      for (int x = 0; x < 256; x += 3) {
        const double angle = -2.0 * M_PI * (along_y ? y : x) / 256.0;
        EXPECT_NEAR(v.real[v.index(0, y, x)], std::cos(angle) / 256.0, 1e-8);
        EXPECT_NEAR(v.imag[v.index(0, y, x)], std::sin(angle) / 256.0, 1e-8);
      }
    const int quarter = along_y ? v.index(0, 64, 10) : v.index(0, 10, 64);
    EXPECT_NEAR(v.phase[quarter], -1570.796, 2e-3);
  }
}

// The first sample of partition 1 of a 256 x 256 x 32 volume: a phase ramp along z whose
// magnitude is the product of the three float scales 1/16, 1/16 and 1/sqrt(32).
TEST(Reconstruct, VolumeTransformsAlongPartitions) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_256x256x32_3D;
  write_samples(dir / "k.flt", impulse(c, 65536));
  Reconstruction recon(c);
  ASSERT_TRUE(succeeded(recon.reconstruct(dir / "k.flt")));
  const ImageVolume &v = recon.volume();
  const float c32 = static_cast<float>(1.0 / std::sqrt(32.0));
  for (int z = 0; z < 32; ++z) {
    const double angle = -2.0 * M_PI * z / 32.0;
    const std::size_t at = v.index(z, 77, 201);
    EXPECT_NEAR(v.real[at], std::cos(angle) / 256.0 * c32, 1e-9) << z;
    EXPECT_NEAR(v.imag[at], std::sin(angle) / 256.0 * c32, 1e-9) << z;
    EXPECT_NEAR(v.magnitude[at], 1.0 / 256.0 * c32, 1e-9) << z;
  }
}

// The whole pipeline must equal placement, then the one-line definition applied to every
// row, every column and (3D) every partition, then magnitude and phase by the C library in
// double precision - bit for bit, whatever the thread count. The small records exercise the
// block paths (16 lanes) and the leftover single lines (fewer than 16 lines per group).
TEST(Reconstruct, EqualsThePlainCompositionOfTheDefinition) {
  const ViewerConfig records[] = {
      {"volume 32x32x8", 32, 32, 8, LineLayout::Volume, FseWeighting::NoWeighting, 4},
      {"interleaved 8x8x3", 8, 8, 3, LineLayout::Interleaved, FseWeighting::NoWeighting, 1},
      {"epi 16 in 64", 16, 64, 1, LineLayout::EchoPlanar, FseWeighting::NoWeighting, 0},
      configs::kview_128x128x24_2D_multislice_FSE_PDW,
  };
  ScratchFolder dir;
  for (const ViewerConfig &c : records) {
    SCOPED_TRACE(c.title);
    const Samples samples = random_samples(c.sample_count(), c.matrix + c.depth);
    write_samples(dir / "k.flt", samples);

    ImageVolume expected(c);
    place_lines(c, {reinterpret_cast<const float *>(samples.data()), 2 * samples.size()}, expected);
    const int M = c.image_size, Z = c.depth;
    auto transform = [&](int P, std::size_t first, std::size_t stride) {
      const TwiddleTable table(P);
      std::vector<float> re(P), im(P);
      for (int n = 0; n < P; ++n) {
        re[n] = expected.real[first + n * stride];
        im[n] = expected.imag[first + n * stride];
      }
      fft_radix2(re.data(), im.data(), table);
      for (int n = 0; n < P; ++n) {
        expected.real[first + n * stride] = re[n];
        expected.imag[first + n * stride] = im[n];
      }
    };
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < M; ++y)
        transform(M, expected.index(z, y, 0), 1);
    for (int z = 0; z < Z; ++z)
      for (int x = 0; x < M; ++x)
        transform(M, expected.index(z, 0, x), M);
    if (c.layout == LineLayout::Volume)
      for (int y = 0; y < M; ++y)
        for (int x = 0; x < M; ++x)
          transform(Z, expected.index(0, y, x), static_cast<std::size_t>(M) * M);
    for (std::size_t i = 0; i < expected.voxel_count(); ++i) {
      const double re = expected.real[i], im = expected.imag[i];
      expected.magnitude[i] = static_cast<float>(std::sqrt(re * re + im * im));
      expected.phase[i] = static_cast<float>(std::atan2(im, re) * 1000.0);
    }

    for (int threads : {1, 3}) {
      Reconstruction recon(c, threads);
      ASSERT_TRUE(succeeded(recon.reconstruct(dir / "k.flt")));
      EXPECT_TRUE(same_volume(recon.volume(), expected)) << threads << " threads";
    }
  }
}

TEST(Reconstruct, RepeatedRunsGiveIdenticalImages) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_128x128x32_3D;
  write_samples(dir / "k.flt", random_samples(c.sample_count(), 1));
  Reconstruction first(c), second(c, 2);
  ASSERT_TRUE(succeeded(first.reconstruct(dir / "k.flt")));
  ASSERT_TRUE(succeeded(second.reconstruct(dir / "k.flt")));
  ASSERT_TRUE(succeeded(second.reconstruct(dir / "k.flt")));
  EXPECT_TRUE(same_volume(first.volume(), second.volume()));
}

// A short file must not mix with the previous file's data: after a full random file, a file
// of half the expected size gives exactly the images of that half followed by zeros.
TEST(Reconstruct, ShortFileIsPaddedWithZerosAndReported) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_128x128x24_2D_multislice;
  const Samples full = random_samples(c.sample_count(), 2);
  Samples half(full.begin(), full.begin() + full.size() / 2);
  Samples padded = half;
  padded.resize(full.size());
  write_samples(dir / "full.flt", full);
  write_samples(dir / "half.flt", half);
  write_samples(dir / "padded.flt", padded);

  Reconstruction recon(c), reference(c);
  ASSERT_EQ(recon.reconstruct(dir / "full.flt").status, ReadStatus::Complete);
  const ReadResult read = recon.reconstruct(dir / "half.flt");
  EXPECT_EQ(read.status, ReadStatus::Short);
  EXPECT_EQ(read.bytes_read, c.raw_file_bytes() / 2);
  EXPECT_EQ(read.bytes_expected, c.raw_file_bytes());
  ASSERT_EQ(reference.reconstruct(dir / "padded.flt").status, ReadStatus::Complete);
  EXPECT_TRUE(same_volume(recon.volume(), reference.volume()));
}

// A file ending inside a float: the partial float is cleared too, not half-kept.
TEST(Reconstruct, FileEndingInsideAFloatClearsThatFloat) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_128x128_2D_Cartesian;
  {
    std::ofstream out(dir / "odd.flt", std::ios::binary);
    const float one = 1.0f;
    out.write(reinterpret_cast<const char *>(&one), 4);
    out.write(reinterpret_cast<const char *>(&one), 3);
  }
  Reconstruction recon(c);
  const ReadResult read = recon.reconstruct(dir / "odd.flt");
  EXPECT_EQ(read.status, ReadStatus::Short);
  EXPECT_EQ(read.bytes_read, 7u);
  EXPECT_EQ(recon.input()[0], 1.0f);
  EXPECT_EQ(recon.input()[1], 0.0f);
}

TEST(Reconstruct, LongerFileIsReadOnlyToTheExpectedSize) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_128x128_FSE_T2W;
  Samples samples = random_samples(c.sample_count(), 3);
  write_samples(dir / "exact.flt", samples);
  samples.resize(samples.size() * 3, {9.0f, 9.0f});
  write_samples(dir / "long.flt", samples);
  Reconstruction a(c), b(c);
  EXPECT_EQ(a.reconstruct(dir / "exact.flt").status, ReadStatus::Complete);
  EXPECT_EQ(b.reconstruct(dir / "long.flt").status, ReadStatus::Complete);
  EXPECT_TRUE(same_volume(a.volume(), b.volume()));
}

TEST(Reconstruct, UnopenableOrUnreadablePathChangesNothing) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_128x128_FSE_PDW;
  write_samples(dir / "k.flt", random_samples(c.sample_count(), 4));
  Reconstruction recon(c), reference(c);
  ASSERT_TRUE(succeeded(recon.reconstruct(dir / "k.flt")));
  ASSERT_TRUE(succeeded(reference.reconstruct(dir / "k.flt")));

  const ReadResult missing = recon.reconstruct(dir / "missing.flt");
  EXPECT_EQ(missing.status, ReadStatus::CannotOpen);
  EXPECT_EQ(missing.error_code, ENOENT);
  const ReadResult folder = recon.reconstruct(dir.path());
  EXPECT_EQ(folder.status, ReadStatus::CannotRead);
  EXPECT_FALSE(succeeded(folder));
  EXPECT_TRUE(same_volume(recon.volume(), reference.volume()));
}

TEST(Reconstruct, RejectsAnInconsistentRecord) {
  const ViewerConfig bad{"bad", 100, 100, 1, LineLayout::Cartesian, FseWeighting::NoWeighting, 0};
  try {
    Reconstruction recon(bad);
    FAIL() << "accepted a 100-point transform";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("powers of two"), std::string::npos) << e.what();
  }
}

} // namespace
} // namespace kview
