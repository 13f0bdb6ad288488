#include "fft_radix2.hpp"

#include "cpu_dispatch.hpp"

#include <cstring>
#include <utility>

namespace kview {
namespace {

// Vectors of 4 floats (baseline x86-64) and 8 floats (AVX2): GCC vectors, so every operation
// below is one vector instruction of the clone being compiled.
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));

// The decimation-in-frequency stages on R x (lanes of V) interleaved lines: element n of
// the lines is row n, R vectors wide (a 64-byte aligned row of 16 floats when used for
// blocks). Each lane sees exactly the operations of the one-line definition, in the same
// order, so the lanes are only a vectorisation of it. V = float, R = 1 is the definition.
template <class V, int R> inline void dif_stages(float *re, float *im, const TwiddleTable &table) {
  V *vr = reinterpret_cast<V *>(re);
  V *vi = reinterpret_cast<V *>(im);
  const int P = table.length();
  const float *C = table.cos_table();
  const float *S = table.sin_table();
  for (int a = 1; a < P; a *= 2) {
    const int b = P / (2 * a);
    for (int g = 0; g < a; ++g) {
      const int d0 = 2 * b * g;
      for (int k = 0; k < b; ++k) {
        const float c = C[k * a];
        const float s = S[k * a];
        V *xr = vr + (d0 + k) * R;
        V *xi = vi + (d0 + k) * R;
        V *yr = xr + b * R;
        V *yi = xi + b * R;
        for (int r = 0; r < R; ++r) {
          const V ur = xr[r] - yr[r];
          const V ui = xi[r] - yi[r];
          xr[r] = xr[r] + yr[r];
          xi[r] = xi[r] + yi[r];
          yr[r] = c * ur - s * ui;
          yi[r] = s * ur + c * ui;
        }
      }
    }
  }
}

template <int W> void gather(const LineBlock &block, int P, float *sre, float *sim) {
  for (int n = 0; n < P; ++n) {
    const float *r = block.re + n * block.element_stride;
    const float *i = block.im + n * block.element_stride;
    if (block.lane_stride == 1) {
      std::memcpy(sre + n * W, r, W * sizeof(float));
      std::memcpy(sim + n * W, i, W * sizeof(float));
      continue;
    }
    for (int w = 0; w < W; ++w) {
      sre[n * W + w] = r[w * block.lane_stride];
      sim[n * W + w] = i[w * block.lane_stride];
    }
  }
}

// Bit reversal and scaling on the way back: destination element n takes scratch element
// rev(n), which is what the swap loop leaves there. The scale is a float product: the exact
// product of two floats fits in a double, so rounding it to float once (the definition) is
// the correctly rounded float multiplication.
template <int W>
void scatter(const LineBlock &block, const TwiddleTable &table, const float *sre,
             const float *sim) {
  const int P = table.length();
  const std::uint32_t *rev = table.bit_reversal();
  const float c = table.scale();
  for (int n = 0; n < P; ++n) {
    float *r = block.re + n * block.element_stride;
    float *i = block.im + n * block.element_stride;
    const float *from_r = sre + static_cast<std::ptrdiff_t>(rev[n]) * W;
    const float *from_i = sim + static_cast<std::ptrdiff_t>(rev[n]) * W;
    if (block.lane_stride == 1) {
      float scaled_r[W], scaled_i[W];
      for (int w = 0; w < W; ++w) {
        scaled_r[w] = from_r[w] * c;
        scaled_i[w] = from_i[w] * c;
      }
      std::memcpy(r, scaled_r, W * sizeof(float));
      std::memcpy(i, scaled_i, W * sizeof(float));
      continue;
    }
    for (int w = 0; w < W; ++w) {
      r[w * block.lane_stride] = from_r[w] * c;
      i[w * block.lane_stride] = from_i[w] * c;
    }
  }
}

template <class V, int R>
void transform_block(const LineBlock &block, const TwiddleTable &table, float *scratch) {
  constexpr int W = R * static_cast<int>(sizeof(V) / sizeof(float));
  const int P = table.length();
  float *sre = scratch;
  float *sim = scratch + static_cast<std::ptrdiff_t>(P) * W;
  gather<W>(block, P, sre, sim);
  dif_stages<V, R>(sre, sim, table);
  scatter<W>(block, table, sre, sim);
}

KVIEW_AVX2_PATH void block_avx2(const LineBlock &block, const TwiddleTable &table, float *scratch) {
  transform_block<Float8, fft_block_lanes / 8>(block, table, scratch);
}

KVIEW_BASELINE_PATH void block_baseline(const LineBlock &block, const TwiddleTable &table,
                                        float *scratch) {
  transform_block<Float4, fft_block_lanes / 4>(block, table, scratch);
}

using BlockKernel = void (*)(const LineBlock &, const TwiddleTable &, float *);
const BlockKernel block_kernel = pick_cpu_path<BlockKernel>(block_avx2, block_baseline);

} // namespace

void fft_radix2(float *re, float *im, const TwiddleTable &table) {
  const int P = table.length();
  dif_stages<float, 1>(re, im, table);
  const std::uint32_t *rev = table.bit_reversal();
  for (int n = 0; n < P; ++n) {
    const auto r = static_cast<int>(rev[n]);
    if (n < r) {
      std::swap(re[n], re[r]);
      std::swap(im[n], im[r]);
    }
  }
  const double c = table.scale();
  for (int n = 0; n < P; ++n) {
    re[n] = static_cast<float>(static_cast<double>(re[n]) * c);
    im[n] = static_cast<float>(static_cast<double>(im[n]) * c);
  }
}

void fft_radix2_block(const LineBlock &block, const TwiddleTable &table, float *scratch) {
  block_kernel(block, table, scratch);
}

void fft_radix2_block_baseline(const LineBlock &block, const TwiddleTable &table, float *scratch) {
  block_baseline(block, table, scratch);
}

void fft_radix2_strided(const LineBlock &line, const TwiddleTable &table, float *scratch) {
  transform_block<float, 1>(line, table, scratch);
}

} // namespace kview
