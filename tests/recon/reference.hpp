#pragma once
// Straightforward implementations of the kernel table, gridding and density estimation in the
// literal order of their contracts: every cell within W of a sample on each axis, std::round for
// the table index. The table and density (single precision, one grid per sample block summed in
// block order) must agree with the library to the last bit; gridding, whose summation order is
// the library's own, is computed in double and must agree to the rounding bound.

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

// Gridding in float64 from the same float32 weights: every cell within W of a sample, products
// and sums in double. Beside each cell's value it keeps the sum of |terms| and their number,
// which bound the rounding of any float32 summation order.
struct ExactGrid {
  std::vector<std::complex<double>> value;
  std::vector<double> magnitude;
  std::vector<int> terms;
};

// Samples of a 2D (kz empty) or 3D trajectory on a grid of `shape` (2 or 3 entries).
inline ExactGrid grid(const std::vector<std::complex<float>> &sig, const std::vector<float> &kx,
                      const std::vector<float> &ky, const std::vector<float> &kz,
                      std::vector<int> shape, const Table &t) {
  if (kz.empty())
    shape.insert(shape.begin(), 1);
  const int n0 = shape[0], n1 = shape[1], n2 = shape[2];
  const std::size_t cells = std::size_t(n0) * n1 * n2;
  ExactGrid out{std::vector<std::complex<double>>(cells), std::vector<double>(cells),
                std::vector<int>(cells)};
  for (std::size_t s = 0; s < sig.size(); ++s) {
    const float z = kz.empty() ? 0.0f : kz[s] + float(n0 / 2);
    const float y = ky[s] + float(n1 / 2), x = kx[s] + float(n2 / 2);
    const Range ri = kz.empty() ? Range{0, 0} : range(z, t.width, n0);
    const Range rj = range(y, t.width, n1), rk = range(x, t.width, n2);
    for (int i = ri.lo; i <= ri.hi; ++i)
      for (int j = rj.lo; j <= rj.hi; ++j)
        for (int k = rk.lo; k <= rk.hi; ++k) {
          double w = double(weight(t, y - float(j))) * weight(t, x - float(k));
          if (!kz.empty())
            w *= weight(t, z - float(i));
          if (w == 0)
            continue;
          const std::size_t c = (std::size_t(i) * n1 + j) * n2 + k;
          const std::complex<double> term = std::complex<double>(sig[s]) * w;
          out.value[c] += term;
          out.magnitude[c] += std::abs(term);
          ++out.terms[c];
        }
  }
  return out;
}

// Whether every cell of a float32 grid lies within the rounding bound of the float64 one: a
// term carries at most three roundings (two weight products and the signal product) and a sum
// of m terms in any order at most m - 1 more, each at most 2^-24 of the sum of |terms|. A
// missing or extra term, or a weight from the wrong cell, exceeds it by orders of magnitude.
inline bool within_rounding(const Cells &got, const ExactGrid &exact, std::string *mismatch) {
  if (got.size() != exact.value.size()) {
    *mismatch =
        "sizes " + std::to_string(got.size()) + " and " + std::to_string(exact.value.size());
    return false;
  }
  for (std::size_t c = 0; c < got.size(); ++c) {
    const double bound = (exact.terms[c] + 2) * 0x1p-24 * exact.magnitude[c] * 1.01;
    const std::complex<double> error = std::complex<double>(got[c]) - exact.value[c];
    if (!(std::abs(error.real()) <= bound && std::abs(error.imag()) <= bound)) {
      std::ostringstream text;
      text << "cell " << c << ": " << got[c] << " vs " << exact.value[c] << " (" << exact.terms[c]
           << " terms, bound " << bound << ")";
      *mismatch = text.str();
      return false;
    }
  }
  return true;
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

#define EXPECT_WITHIN_ROUNDING(got, exact)                                                         \
  do {                                                                                             \
    std::string mismatch_;                                                                         \
    EXPECT_TRUE(reference::within_rounding(got, exact, &mismatch_)) << mismatch_;                  \
  } while (0)

#define EXPECT_SAME_BITS(a, b)                                                                     \
  do {                                                                                             \
    std::string mismatch_;                                                                         \
    EXPECT_TRUE(reference::same_bits(a, b, &mismatch_)) << mismatch_;                              \
  } while (0)
