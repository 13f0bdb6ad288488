#pragma once
// Straightforward single-precision implementations of the kernel table, gridding and density
// estimation in the literal order of their contracts: every cell within W of a sample on each
// axis, std::round for the table index, one grid per sample block summed in block order. The
// library's fast paths must agree with these to the last bit.

#include <array>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace reference {

struct Table {
  std::vector<float> values;
  float scale;
  int size;
  int width;
};

inline Table table(int width, int size) {
  static constexpr float beta[] = {0, 0, 2.3934f, 4.2054f, 5.7567f, 7.4302f};
  Table t{std::vector<float>(size + 1, 0.0f), size / (width * 0.5f), size, width};
  const float r = 1.0f / width;
  for (int j = 0; j < size; ++j) {
    float u = j * (width * 0.5f);
    u = u / size;
    u = u * 2;
    u = u / width;
    const float s = std::sqrt(1.0f - u * u);
    const float bs = beta[width] * s;
    t.values[j] = static_cast<float>(std::cyl_bessel_i(0.0, double(bs)) /
                                     std::cyl_bessel_i(0.0, double(beta[width])) * double(r));
  }
  return t;
}

inline float weight(const Table &t, float d) {
  const float x = std::fabs(d) * t.scale;
  if (!(x < 1e18f))
    return t.values[t.size];
  const auto k = static_cast<std::uint64_t>(std::round(x));
  return t.values[k < std::uint64_t(t.size) ? k : t.size];
}

inline int to_int(float v) {
  return v >= -2147483648.0f && v < 2147483648.0f ? static_cast<int>(v) : INT_MIN;
}

struct Range {
  int lo, hi;
};
inline Range range(float x, int width, int n) {
  const float w = static_cast<float>(width);
  const int lo = to_int(std::ceil(x - w)), hi = to_int(std::floor(x + w));
  return {lo > 0 ? lo : 0, hi < n - 1 ? hi : n - 1};
}

// Contiguous block b of `blocks`, the first n % blocks blocks one longer.
inline std::array<std::int64_t, 2> block(std::int64_t n, int blocks, int b) {
  const std::int64_t q = n / blocks, r = n % blocks;
  const std::int64_t begin = b * q + (b < r ? b : r);
  return {begin, begin + q + (b < r ? 1 : 0)};
}

template <class T> std::vector<T> sum_in_order(const std::vector<std::vector<T>> &grids) {
  std::vector<T> out(grids[0].size(), T(0));
  for (std::size_t c = 0; c < out.size(); ++c)
    for (const auto &g : grids)
      out[c] += g[c];
  return out;
}

using Cells = std::vector<std::complex<float>>;

inline Cells grid_2d(const std::vector<std::complex<float>> &sig, const std::vector<float> &kx,
                     const std::vector<float> &ky, std::array<int, 2> shape, const Table &t,
                     int blocks) {
  const int n0 = shape[0], n1 = shape[1];
  std::vector<Cells> grids(blocks, Cells(std::size_t(n0) * n1));
  for (int b = 0; b < blocks; ++b) {
    const auto [begin, end] = block(std::int64_t(sig.size()), blocks, b);
    for (std::int64_t s = begin; s < end; ++s) {
      const float y = ky[s] + float(n0 / 2), x = kx[s] + float(n1 / 2);
      const Range ri = range(y, t.width, n0), rj = range(x, t.width, n1);
      for (int i = ri.lo; i <= ri.hi; ++i)
        for (int j = rj.lo; j <= rj.hi; ++j) {
          const float w = weight(t, x - float(j)) * weight(t, y - float(i));
          auto &c = grids[b][std::size_t(i) * n1 + j];
          c = {c.real() + sig[s].real() * w, c.imag() + sig[s].imag() * w};
        }
    }
  }
  return sum_in_order(grids);
}

inline Cells grid_3d(const std::vector<std::complex<float>> &sig, const std::vector<float> &kx,
                     const std::vector<float> &ky, const std::vector<float> &kz,
                     std::array<int, 3> shape, const Table &t, int blocks) {
  const int n0 = shape[0], n1 = shape[1], n2 = shape[2];
  std::vector<Cells> grids(blocks, Cells(std::size_t(n0) * n1 * n2));
  for (int b = 0; b < blocks; ++b) {
    const auto [begin, end] = block(std::int64_t(sig.size()), blocks, b);
    for (std::int64_t s = begin; s < end; ++s) {
      const float z = kz[s] + float(n0 / 2), y = ky[s] + float(n1 / 2), x = kx[s] + float(n2 / 2);
      const Range ri = range(z, t.width, n0), rj = range(y, t.width, n1),
                  rk = range(x, t.width, n2);
      for (int i = ri.lo; i <= ri.hi; ++i)
        for (int j = rj.lo; j <= rj.hi; ++j)
          for (int k = rk.lo; k <= rk.hi; ++k) {
            const float w =
                (weight(t, y - float(j)) * weight(t, x - float(k))) * weight(t, z - float(i));
            auto &c = grids[b][(std::size_t(i) * n1 + j) * n2 + k];
            c = {c.real() + sig[s].real() * w, c.imag() + sig[s].imag() * w};
          }
    }
  }
  return sum_in_order(grids);
}

// Density weights in 2D or 3D (kz empty for 2D; shape entries beyond the dimension ignored).
inline std::vector<float> density(const std::vector<float> &kx, const std::vector<float> &ky,
                                  const std::vector<float> &kz, std::vector<int> shape,
                                  int iterations, float alpha, const Table &t, int blocks) {
  const bool three = !kz.empty();
  const std::size_t n = kx.size();
  const int n0 = shape[0], n1 = shape[1], n2 = three ? shape[2] : 1;
  const std::size_t cells = std::size_t(n0) * n1 * n2;
  std::vector<float> w(n, 1.0f), m(n, 0.0f), v(n, 0.0f);
  // Visits every footprint cell of sample s: f(cell index, weight product or gradient term).
  auto footprint = [&](std::size_t s, auto &&visit) {
    const float x = kx[s] + float((three ? n2 : n1) / 2);
    const float y = ky[s] + float((three ? n1 : n0) / 2);
    if (!three) {
      const Range ri = range(y, t.width, n0), rj = range(x, t.width, n1);
      for (int i = ri.lo; i <= ri.hi; ++i)
        for (int j = rj.lo; j <= rj.hi; ++j)
          visit(std::size_t(i) * n1 + j, weight(t, x - float(j)), weight(t, y - float(i)), 1.0f);
      return;
    }
    const float z = kz[s] + float(n0 / 2);
    const Range ri = range(z, t.width, n0), rj = range(y, t.width, n1), rk = range(x, t.width, n2);
    for (int i = ri.lo; i <= ri.hi; ++i)
      for (int j = rj.lo; j <= rj.hi; ++j)
        for (int k = rk.lo; k <= rk.hi; ++k)
          visit((std::size_t(i) * n1 + j) * n2 + k, weight(t, x - float(k)),
                weight(t, y - float(j)), weight(t, z - float(i)));
  };
  for (int it = 1;; ++it) {
    std::vector<std::vector<float>> grids(blocks, std::vector<float>(cells, 0.0f));
    for (int b = 0; b < blocks; ++b) {
      const auto [begin, end] = block(std::int64_t(n), blocks, b);
      for (std::int64_t s = begin; s < end; ++s)
        footprint(s, [&](std::size_t c, float wx, float wy, float wz) {
          grids[b][c] += three ? ((wx * w[s]) * wy) * wz : (wx * w[s]) * wy;
        });
    }
    const std::vector<float> g = sum_in_order(grids);
    if (it == iterations)
      return w;
    const float b1 = 1.0f - std::pow(0.9f, float(it)), b2 = 1.0f - std::pow(0.999f, float(it));
    for (std::size_t s = 0; s < n; ++s) {
      float grad = 0.0f;
      footprint(s, [&](std::size_t c, float wx, float wy, float wz) {
        if (g[c] != 0.0f)
          grad += three ? (((g[c] - 1.0f) * wx) * wy) * wz : ((g[c] - 1.0f) * wx) * wy;
      });
      m[s] = m[s] * 0.9f + grad * 0.100000024f;
      v[s] = grad * 0.0009999871f * grad + v[s] * 0.999f;
      w[s] = w[s] - ((m[s] / b1) * alpha) / (std::sqrt(v[s] / b2) + 1e-8f);
    }
  }
}

// Equal to the last bit (unlike ==, which takes -0 for +0 and fails on NaN), with the first
// mismatch in the failure message.
template <class T>
bool same_bits(const std::vector<T> &a, const std::vector<T> &b, std::string *first_mismatch) {
  if (a.size() != b.size()) {
    *first_mismatch = "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) {
      std::ostringstream text;
      text << "element " << i << ": " << a[i] << " vs " << b[i];
      *first_mismatch = text.str();
      return false;
    }
  return true;
}

} // namespace reference

#define EXPECT_SAME_BITS(a, b)                                                                     \
  do {                                                                                             \
    std::string mismatch_;                                                                         \
    EXPECT_TRUE(reference::same_bits(a, b, &mismatch_)) << mismatch_;                              \
  } while (0)
