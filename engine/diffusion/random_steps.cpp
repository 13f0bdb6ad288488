#include "diffusion/random_steps.hpp"

#include "common/philox.hpp"

#include <bit>
#include <cmath>

namespace vortiq {

namespace {

// Groups of eight isochromats as plain float arrays: loops of separate multiplications and
// additions (no fused ones, none of the library's functions but the square root), which the
// compiler vectorises on any x86-64 and which round alike on every one of them.
constexpr int width = 8;
struct F {
  float v[width];
};

// ln u for u in (0, 1], lane by lane: u = 2^e m with m in [sqrt(1/2), sqrt(2)), and ln m =
// 2 atanh s = 2 (s + s^3/3 + ... + s^9/9) with s = (m - 1)/(m + 1), |s| <= 0.1716, whose first
// omitted term is 3e-10: the error is the float rounding of the terms, about 1e-7 of ln 2 e.
F log_unit(const F &u) {
  F out;
  for (int i = 0; i < width; ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(u.v[i]);
    const float m0 = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u); // [1, 2)
    const bool upper = m0 > 1.41421356f;
    const float m = upper ? 0.5f * m0 : m0;
    const float e = static_cast<float>(static_cast<int>(bits >> 23) - (upper ? 126 : 127));
    const float s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
    const float series =
        1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
    out.v[i] = e * 0.693147181f + 2.0f * s * series;
  }
  return out;
}

// Sine and cosine of 2 pi v for v in [0, 1), lane by lane: v less its nearest quarter turn q/4
// leaves |f| <= 1/8 turn, x = 2 pi f, and Taylor polynomials to x^7 and x^8 (first omitted
// terms 3e-7 and 2.5e-8 at pi/4); the quarter turns then swap and negate the pair. (A quarter
// rounded the other way at an eighth of a turn only moves x to the edge of the range.)
void sincos_turns(const F &v, F &sine, F &cosine) {
  for (int i = 0; i < width; ++i) {
    const int q4 = static_cast<int>(4.0f * v.v[i] + 0.5f); // the nearest quarter, 0 to 4
    const float x = 6.28318531f * (v.v[i] - 0.25f * static_cast<float>(q4));
    const float x2 = x * x;
    const float s = x * (1.0f - x2 * (1.0f / 6 - x2 * (1.0f / 120 - x2 * (1.0f / 5040))));
    const float c = 1.0f - x2 * (0.5f - x2 * (1.0f / 24 - x2 * (1.0f / 720 - x2 * (1.0f / 40320))));
    const int q = q4 & 3;
    sine.v[i] = q == 0 ? s : q == 1 ? c : q == 2 ? -s : -c;
    cosine.v[i] = q == 0 ? c : q == 1 ? -s : q == 2 ? -c : s;
  }
}

// Three standard normal numbers per lane for the eight isochromats [k, k + 8) at step s, by the
// Box-Muller transform of Philox4x32-10's words at counter (k + lane, s): from the words' top
// 24 bits, u = (w + 1/2) / 2^24 in (0, 1) and the turn v = w / 2^24 in [0, 1), both exact in
// float, then sqrt(-2 ln u1) (cos, sin)(2 pi v1) and sqrt(-2 ln u2) cos(2 pi v2). The 24 bits
// bound the normals at sqrt(-2 ln 2^-25) = 5.9: the normal's mass beyond, 4e-9, is the words'
// resolution.
struct Normals {
  F a, b, c;
};
Normals normals(std::uint64_t seed, std::uint64_t k, std::uint64_t s) {
  F u1, v1, u2, v2;
  const PhiloxKey key{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
  for (int i = 0; i < width; ++i) {
    const std::uint64_t n = k + static_cast<std::uint64_t>(i);
    const PhiloxCounter w =
        philox4x32_10({static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n >> 32),
                       static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32)},
                      key);
    constexpr float scale = 0x1p-24f;
    u1.v[i] = (static_cast<float>(w[0] >> 8) + 0.5f) * scale;
    v1.v[i] = static_cast<float>(w[1] >> 8) * scale;
    u2.v[i] = (static_cast<float>(w[2] >> 8) + 0.5f) * scale;
    v2.v[i] = static_cast<float>(w[3] >> 8) * scale;
  }
  const F l1 = log_unit(u1), l2 = log_unit(u2);
  F s1, c1, s2, c2;
  sincos_turns(v1, s1, c1);
  sincos_turns(v2, s2, c2);
  Normals n;
  for (int i = 0; i < width; ++i) {
    const float r1 = std::sqrt(-2.0f * l1.v[i]), r2 = std::sqrt(-2.0f * l2.v[i]);
    n.a.v[i] = r1 * c1.v[i];
    n.b.v[i] = r1 * s1.v[i];
    n.c.v[i] = r2 * c2.v[i];
  }
  return n;
}

} // namespace

std::array<double, 3> standard_normals(std::uint64_t seed, std::uint64_t isochromat,
                                       std::uint64_t step) {
  const Normals n = normals(seed, isochromat, step);
  return {n.a.v[0], n.b.v[0], n.c.v[0]};
}

void add_random_steps(const DiffusionView &v, std::size_t count, std::uint64_t first,
                      const RandomStep &step, double *x, double *y, double *z) {
  const double root_time = std::sqrt(step.time);
  const bool tensor = v.tensor();
  // Whole groups of eight (a view's count is a multiple of 256); a group without diffusion
  // (fillers, tissue of D = 0) keeps its positions exactly.
  for (std::size_t g = 0; g < count; g += width) {
    bool any = false;
    for (int i = 0; i < width; ++i)
      any = any || v.l[0][g + i] != 0.0f ||
            (tensor && (v.l[2][g + i] != 0.0f || v.l[5][g + i] != 0.0f));
    if (!any)
      continue;
    const Normals n = normals(v.seed, first + g, step.index);
    for (int i = 0; i < width; ++i) {
      const std::size_t j = g + static_cast<std::size_t>(i);
      const double na = n.a.v[i], nb = n.b.v[i], nc = n.c.v[i];
      if (!tensor) {
        const double scale = root_time * v.l[0][j];
        x[j] += scale * na;
        y[j] += scale * nb;
        z[j] += scale * nc;
        continue;
      }
      x[j] += root_time * (v.l[0][j] * na);
      y[j] += root_time * (v.l[1][j] * na + v.l[2][j] * nb);
      z[j] += root_time * (v.l[3][j] * na + v.l[4][j] * nb + v.l[5][j] * nc);
    }
  }
}

} // namespace vortiq
