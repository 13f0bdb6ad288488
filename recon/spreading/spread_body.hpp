#pragma once
// The spreading kernels, written once over GCC's vector types of the including build's width
// (Build::lanes floats: 4 for baseline x86-64, 8 with AVX2) and included by the two builds of
// spread_kernels.hpp. Every function is a template over the build's tag and always inlined, so
// that no out-of-line copy with AVX2 instructions can stand in for a baseline one. The vectors
// do exactly the float operations of the plain loops, lane by lane and in order: a weight is
// values[min(|x - j| * scale + 0.49999997, N)] truncated, a term signal * (K(x) * K(y)) in 2D
// and signal * ((K(y) * K(x)) * K(z)) in 3D, added to its cell.

#include "recon/spreading/spread_kernels.hpp"

#include <algorithm>
#include <cstring>

namespace recon::detail::spread_body {

template <int L> struct Vectors;
template <> struct Vectors<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef std::int32_t I __attribute__((vector_size(16)));
  typedef double D __attribute__((vector_size(16)));
};
template <> struct Vectors<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef std::int32_t I __attribute__((vector_size(32)));
  typedef double D __attribute__((vector_size(32)));
};

// The first cells of the W-cell windows of grid coordinates p (one per lane, on an axis of
// `shape` cells), with window_start's float operations: W cells below floor(p + W/2), one cell
// higher when that first cell's rounded table index reaches the final 0 entry, slid inside the
// axis. Lanes outside (-W/2, n - 1 + W/2), infinite or NaN, come out false in `inside` (their
// starts are meaningless).
template <class Build, int W, class F, class I>
[[gnu::always_inline]] inline void window_starts(const KaiserBesselTable &table, const F &p,
                                                 const I &shape, I &start, I &inside) {
  constexpr float half = W * 0.5f;
  inside = (p > -half) & (p - __builtin_convertvector(shape - 1, F) < half);
  const F safe = inside ? p : F{}; // no conversion of a value out of the int range
  start = __builtin_convertvector(safe + half, I) - W;
  const F d = safe - __builtin_convertvector(start, F);
  const F index =
      reinterpret_cast<F>(reinterpret_cast<I>(d) & 0x7fffffff) * table.scale + 0.49999997f;
  start -= index >= static_cast<float>(table.table_size); // true is -1
  start = start < 0 ? I{} : start;
  start = start > shape - W ? shape - W : start;
}

// Eight samples placed at a time: their window starts and the weights of the W cells on every
// axis, padded with zeros to 8 per axis.
struct Batch {
  static constexpr int size = 8;
  int start[size][3];
  alignas(32) float weight[size][3][8];
};

// The input indices of the batch of a chunk that starts at `first` (a short batch repeats its
// last sample); also asks for the coordinates and signals of the batch after next, since a
// bin's samples come in runs from all over the input (one per spoke of a radial trajectory)
// that no hardware prefetcher foresees.
template <class Build, int D>
[[gnu::always_inline]] inline int batch_sources(const FastChunk &c, std::int64_t first,
                                                std::int64_t (&source)[Batch::size]) {
  const int count = static_cast<int>(std::min<std::int64_t>(Batch::size, c.count - first));
  for (int l = 0; l < Batch::size; ++l)
    source[l] = c.source[first + std::min(l, count - 1)];
  const std::int64_t ahead = first + 2 * Batch::size;
  for (std::int64_t l = ahead; l < std::min(ahead + Batch::size, c.count); ++l) {
    for (int a = 3 - D; a < 3; ++a)
      __builtin_prefetch(c.trajectory->k[a] + c.source[l]);
    __builtin_prefetch(c.signals + c.source[l]);
  }
  return count;
}

template <class Build, int D, int W>
[[gnu::always_inline]] inline void place(const Trajectory &t,
                                         const std::int64_t (&source)[Batch::size], Batch &batch) {
  constexpr int lanes = Build::lanes;
  using F = typename Vectors<lanes>::F;
  using I = typename Vectors<lanes>::I;
  const float *values = t.table->values.data();
  const float last = static_cast<float>(t.table->table_size);
  for (int group = 0; group < Batch::size; group += lanes)
    for (int a = 3 - D; a < 3; ++a) {
      // From scalars in registers: lane stores followed by a vector load would stall.
      F p;
      if constexpr (lanes == 4) {
        const float *k = t.k[a];
        const std::int64_t *s = source + group;
        p = F{k[s[0]], k[s[1]], k[s[2]], k[s[3]]};
      } else {
        const float *k = t.k[a];
        p = F{k[source[0]], k[source[1]], k[source[2]], k[source[3]],
              k[source[4]], k[source[5]], k[source[6]], k[source[7]]};
      }
      p += t.centre[a];
      I start, inside;
      window_starts<Build, W>(*t.table, p, I{} + t.shape[a], start, inside);
      for (int l = 0; l < lanes; ++l)
        batch.start[group + l][a] = start[l];
      for (int k = 0; k < 8; ++k) {
        if (k >= W) {
          for (int l = 0; l < lanes; ++l)
            batch.weight[group + l][a][k] = 0.0f;
          continue;
        }
        const F d = p - __builtin_convertvector(start + k, F);
        const F x =
            reinterpret_cast<F>(reinterpret_cast<I>(d) & 0x7fffffff) * t.table->scale + 0.49999997f;
        const I index = __builtin_convertvector(x < last ? x : last, I);
        for (int l = 0; l < lanes; ++l)
          batch.weight[group + l][a][k] = values[index[l]];
      }
    }
}

// One row of W complex cells (2W floats) in vectors of the build's width; lanes past 2W keep
// their values.
template <class Build, int W> struct Row {
  static constexpr int lanes = Build::lanes;
  static constexpr int parts = (2 * W + lanes - 1) / lanes;
  using F = typename Vectors<lanes>::F;
  using I = typename Vectors<lanes>::I;
  struct Vector {
    F part[parts];
  };

  // (w0, w0, w1, w1, ...) from the padded weights of one axis: one weight for the real and
  // the imaginary part of a cell.
  [[gnu::always_inline]] static void pairs(const float *weight, Vector &out) {
    for (int c = 0; c < parts; ++c) {
      typename Vectors<4>::F w;
      std::memcpy(&w, weight + c * lanes / 2, sizeof w);
      if constexpr (lanes == 8)
        out.part[c] = __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3);
      else
        out.part[c] = __builtin_shufflevector(w, w, 0, 0, 1, 1);
    }
  }

  [[gnu::always_inline]] static void scaled(const Vector &v, float s, Vector &out) {
    for (int c = 0; c < parts; ++c)
      out.part[c] = v.part[c] * s;
  }

  // (re, im, re, im, ...): the complex value's 8 bytes broadcast as one double (moved, never
  // computed with, so every bit pattern survives).
  [[gnu::always_inline]] static F signal(const std::complex<float> &v) {
    double bits;
    std::memcpy(&bits, &v, sizeof bits);
    typename Vectors<lanes>::D pairs;
    for (int l = 0; l < lanes / 2; ++l)
      pairs[l] = bits;
    F out;
    std::memcpy(&out, &pairs, sizeof out);
    return out;
  }

  // row[l] += s[l] * w[l] for the 2W floats of the row.
  [[gnu::always_inline]] static void add(float *row, const F &s, const Vector &w) {
    for (int c = 0; c < parts; ++c) {
      F r;
      std::memcpy(&r, row + c * lanes, sizeof r);
      F sum = r + s * w.part[c];
      if constexpr (2 * W % lanes != 0) {
        if (c == parts - 1) {
          I inside;
          for (int l = 0; l < lanes; ++l)
            inside[l] = c * lanes + l < 2 * W ? -1 : 0;
          sum = inside ? sum : r;
        }
      }
      std::memcpy(row + c * lanes, &sum, sizeof sum);
    }
  }
};

// Calls add(start, weights, signal) for every sample of the chunk, placed a batch at a time:
// the first cell of its window on every axis, its padded weights per axis, its signal as
// Row::signal lays it out.
template <class Build, int D, int W, class Add>
[[gnu::always_inline]] inline void for_each_placed(const FastChunk &c, Add &&add) {
  Batch batch;
  for (std::int64_t first = 0; first < c.count; first += Batch::size) {
    std::int64_t source[Batch::size];
    const int count = batch_sources<Build, D>(c, first, source);
    place<Build, D, W>(*c.trajectory, source, batch);
    for (int l = 0; l < count; ++l)
      add(batch.start[l], batch.weight[l], Row<Build, W>::signal(c.signals[source[l]]));
  }
}

template <class Build, int W> void spread_2d(const FastChunk &c) {
  using R = Row<Build, W>;
  const std::int64_t row_floats = 2 * std::int64_t{c.extent[2]};
  for_each_placed<Build, 2, W>(
      c, [&](const int *start, const float(*weight)[8], const typename R::F &signal) {
        typename R::Vector x, w;
        R::pairs(weight[2], x);
        float *row = c.block + (start[1] - c.origin[1]) * row_floats + 2 * (start[2] - c.origin[2]);
        for (int a = 0; a < W; ++a, row += row_floats) {
          R::scaled(x, weight[1][a], w);
          R::add(row, signal, w);
        }
      });
}

template <class Build, int W> void spread_3d(const FastChunk &c) {
  using R = Row<Build, W>;
  const std::int64_t row_floats = 2 * std::int64_t{c.extent[2]};
  const std::int64_t plane_floats = row_floats * c.extent[1];
  for_each_placed<Build, 3, W>(
      c, [&](const int *start, const float(*weight)[8], const typename R::F &signal) {
        typename R::Vector x, yx[W], w;
        R::pairs(weight[2], x);
        for (int j = 0; j < W; ++j)
          R::scaled(x, weight[1][j], yx[j]);
        float *plane = c.block + (start[0] - c.origin[0]) * plane_floats +
                       (start[1] - c.origin[1]) * row_floats + 2 * (start[2] - c.origin[2]);
        for (int a = 0; a < W; ++a, plane += plane_floats) {
          float *row = plane;
          for (int j = 0; j < W; ++j, row += row_floats) {
            R::scaled(yx[j], weight[0][a], w);
            R::add(row, signal, w);
          }
        }
      });
}

// The bin keys of a run of samples, a vector of them at a time; a sample outside the grid on
// any axis, infinite or NaN, is dropped.
template <class Build, int D, int W> void sample_keys(const KeyRun &r) {
  constexpr int lanes = Build::lanes;
  using F = typename Vectors<lanes>::F;
  using I = typename Vectors<lanes>::I;
  const Trajectory &t = *r.trajectory;
  for (std::int64_t s = r.begin; s < r.end; s += lanes) {
    const int count = static_cast<int>(std::min<std::int64_t>(lanes, r.end - s));
    I start[3] = {}, inside = I{} - 1;
    for (int a = 3 - D; a < 3; ++a) {
      // A whole vector straight from the coordinates: through a small array, two half-width
      // stores would meet one full-width load, which waits for them.
      F p;
      if (count == lanes) {
        std::memcpy(&p, t.k[a] + s, sizeof p);
      } else {
        float k[lanes];
        for (int l = 0; l < lanes; ++l)
          k[l] = l < count ? t.k[a][s + l] : __builtin_nanf("");
        std::memcpy(&p, k, sizeof p);
      }
      I in;
      window_starts<Build, W>(*t.table, p + t.centre[a], I{} + t.shape[a], start[a], in);
      inside &= in;
    }
    const I bin = ((start[0] >> r.shift[0]) * r.bins[1] + (start[1] >> r.shift[1])) * r.bins[2] +
                  (start[2] >> r.shift[2]);
    for (int l = 0; l < count; ++l)
      r.key[s + l] = inside[l] ? static_cast<std::uint32_t>(bin[l]) : dropped_sample;
  }
}

template <class Build> constexpr SpreadKernels kernels(const char *name) {
  return {name,
          {{spread_2d<Build, 2>, spread_2d<Build, 3>, spread_2d<Build, 4>, spread_2d<Build, 5>},
           {spread_3d<Build, 2>, spread_3d<Build, 3>, spread_3d<Build, 4>, spread_3d<Build, 5>}},
          {{sample_keys<Build, 2, 2>, sample_keys<Build, 2, 3>, sample_keys<Build, 2, 4>,
            sample_keys<Build, 2, 5>},
           {sample_keys<Build, 3, 2>, sample_keys<Build, 3, 3>, sample_keys<Build, 3, 4>,
            sample_keys<Build, 3, 5>}}};
}

} // namespace recon::detail::spread_body
