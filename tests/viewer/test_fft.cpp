// The radix-2 transform against a plain double-precision DFT, the single-sample cases, and
// the vectorised block paths against the one-line definition bit for bit.

#include "fft_radix2.hpp"
#include "twiddle_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace kview {
namespace {

using cplx = std::complex<double>;

std::vector<cplx> naive_dft(const std::vector<cplx> &x) {
  const std::size_t P = x.size();
  std::vector<cplx> X(P);
  for (std::size_t k = 0; k < P; ++k) {
    cplx sum = 0;
    for (std::size_t n = 0; n < P; ++n) {
      const double angle = -2.0 * M_PI * static_cast<double>((n * k) % P) / P;
      sum += x[n] * cplx(std::cos(angle), std::sin(angle));
    }
    X[k] = sum / std::sqrt(static_cast<double>(P));
  }
  return X;
}

std::vector<float> random_floats(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float &f : v)
    f = dist(gen);
  return v;
}

TEST(TwiddleTable, HoldsAccumulatedAnglesBitReversalAndScale) {
  const TwiddleTable t(8);
  EXPECT_EQ(t.cos_table()[0], 1.0f);
  EXPECT_EQ(t.sin_table()[0], 0.0f);
  EXPECT_FLOAT_EQ(t.cos_table()[2], 0.0f + std::cos(-M_PI / 2));
  EXPECT_FLOAT_EQ(t.sin_table()[2], -1.0f);
  const std::uint32_t expected_rev[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int n = 0; n < 8; ++n)
    EXPECT_EQ(t.bit_reversal()[n], expected_rev[n]);
  EXPECT_EQ(t.scale(), static_cast<float>(1.0 / std::sqrt(8.0)));
  EXPECT_EQ(TwiddleTable(32).scale(), static_cast<float>(1.0 / std::sqrt(32.0)));
}

TEST(TwiddleTable, RejectsLengthsThatAreNotPowersOfTwo) {
  EXPECT_THROW(TwiddleTable(0), std::invalid_argument);
  EXPECT_THROW(TwiddleTable(12), std::invalid_argument);
  EXPECT_NO_THROW(TwiddleTable(1));
}

// Every power-of-two length from 2 to 256 against the O(P^2) DFT in double precision. A
// float radix-2 transform of unit-scale data errs by about eps * log2(P) per stage-sum, so
// 4 * log2(P) * 2^-24 times the input norm bounds the error of each output with margin.
TEST(FftRadix2, MatchesDoublePrecisionDftForAllLengths) {
  for (int P = 2; P <= 256; P *= 2) {
    SCOPED_TRACE(P);
    std::vector<float> re = random_floats(P, 11 + P), im = random_floats(P, 97 + P);
    std::vector<cplx> x(P);
    double norm = 0;
    for (int n = 0; n < P; ++n) {
      x[n] = cplx(re[n], im[n]);
      norm += std::norm(x[n]);
    }
    const TwiddleTable table(P);
    fft_radix2(re.data(), im.data(), table);
    const std::vector<cplx> X = naive_dft(x);
    const double tolerance = 4.0 * std::log2(P) * std::ldexp(1.0, -24) * std::sqrt(norm);
    for (int k = 0; k < P; ++k) {
      EXPECT_NEAR(re[k], X[k].real(), tolerance) << "k=" << k;
      EXPECT_NEAR(im[k], X[k].imag(), tolerance) << "k=" << k;
    }
  }
}

// A unit impulse at n = 0 transforms to the constant 1/sqrt(P) exactly (no twiddle is ever
// applied to a non-zero value); an impulse at n = 1 gives exp(-2 pi i k / P) / sqrt(P).
TEST(FftRadix2, SingleSampleCases) {
  const int P = 256;
  const TwiddleTable table(P);
  std::vector<float> re(P, 0.0f), im(P, 0.0f);
  re[0] = 1.0f;
  fft_radix2(re.data(), im.data(), table);
  for (int k = 0; k < P; ++k) {
    EXPECT_EQ(re[k], 1.0f / 16.0f);
    EXPECT_EQ(im[k], 0.0f);
  }
  std::fill(re.begin(), re.end(), 0.0f);
  std::fill(im.begin(), im.end(), 0.0f);
  re[1] = 1.0f;
  fft_radix2(re.data(), im.data(), table);
  for (int k = 0; k < P; ++k) {
    const double angle = -2.0 * M_PI * k / P;
    EXPECT_NEAR(re[k], std::cos(angle) / 16.0, 1e-7) << k;
    EXPECT_NEAR(im[k], std::sin(angle) / 16.0, 1e-7) << k;
  }
  EXPECT_NEAR(std::atan2(im[64], re[64]) * 1000.0, -1570.796, 1e-3);
}

TEST(FftRadix2, LengthOneOnlyScalesByOne) {
  const TwiddleTable table(1);
  float re = 0.375f, im = -2.5f;
  fft_radix2(&re, &im, table);
  EXPECT_EQ(re, 0.375f);
  EXPECT_EQ(im, -2.5f);
}

// The block paths gather 16 lines, transform them in lanes and scatter with bit reversal and
// scale folded in; they must reproduce the definition exactly, both for contiguous lanes
// (columns, partitions) and for strided lanes (rows).
TEST(FftRadix2, BlockPathsAreBitIdenticalToTheDefinition) {
  using BlockFn = void (*)(const LineBlock &, const TwiddleTable &, float *);
  const BlockFn paths[] = {fft_radix2_block, fft_radix2_block_baseline};
  for (int P : {2, 8, 32, 256}) {
    const TwiddleTable table(P);
    const int L = fft_block_lanes;
    for (bool lanes_contiguous : {true, false}) {
      for (BlockFn path : paths) {
        SCOPED_TRACE(::testing::Message() << "P=" << P << " contiguous=" << lanes_contiguous);
        std::vector<float> re = random_floats(P * L, P), im = random_floats(P * L, P + 1);
        // Reference: each line copied out, transformed by the definition.
        std::vector<float> expect_re(P * L), expect_im(P * L);
        const std::ptrdiff_t es = lanes_contiguous ? L : 1, ls = lanes_contiguous ? 1 : P;
        for (int w = 0; w < L; ++w) {
          std::vector<float> lr(P), li(P);
          for (int n = 0; n < P; ++n) {
            lr[n] = re[n * es + w * ls];
            li[n] = im[n * es + w * ls];
          }
          fft_radix2(lr.data(), li.data(), table);
          for (int n = 0; n < P; ++n) {
            expect_re[n * es + w * ls] = lr[n];
            expect_im[n * es + w * ls] = li[n];
          }
        }
        AlignedBuffer<float> scratch(2 * L * P);
        path({re.data(), im.data(), es, ls}, table, scratch.data());
        EXPECT_EQ(0, std::memcmp(re.data(), expect_re.data(), re.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(im.data(), expect_im.data(), im.size() * sizeof(float)));
      }
    }
  }
}

TEST(FftRadix2, StridedSingleLineMatchesTheDefinition) {
  const int P = 64;
  const TwiddleTable table(P);
  std::vector<float> re = random_floats(3 * P, 5), im = random_floats(3 * P, 6);
  std::vector<float> lr(P), li(P);
  for (int n = 0; n < P; ++n) {
    lr[n] = re[3 * n];
    li[n] = im[3 * n];
  }
  fft_radix2(lr.data(), li.data(), table);
  std::vector<float> scratch(2 * P);
  fft_radix2_strided({re.data(), im.data(), 3, 0}, table, scratch.data());
  for (int n = 0; n < P; ++n) {
    EXPECT_EQ(re[3 * n], lr[n]);
    EXPECT_EQ(im[3 * n], li[n]);
  }
}

// The block paths scale with a float product where the definition rounds a double product:
// the same for every finite float, since the exact product of two floats fits in a double.
TEST(FftRadix2, FloatScalingEqualsRoundedDoubleProduct) {
  std::mt19937 gen(3);
  for (float c : {TwiddleTable(256).scale(), TwiddleTable(32).scale(), TwiddleTable(2).scale()}) {
    for (int i = 0; i < 200000; ++i) {
      std::uint32_t bits = gen();
      float x;
      std::memcpy(&x, &bits, sizeof x);
      if (!std::isfinite(x))
        continue;
      const float as_float = x * c;
      const float as_double = static_cast<float>(static_cast<double>(x) * c);
      ASSERT_EQ(0, std::memcmp(&as_float, &as_double, sizeof(float))) << x;
    }
  }
}

} // namespace
} // namespace kview
