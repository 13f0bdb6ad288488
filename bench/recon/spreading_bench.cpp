// Gridding in samples per second, split into its phases: sorting a trajectory into the bins
// of the grid, and spreading the sorted samples (the AVX2 and the portable kernel build), on
// the standard radial cases of bench/recon/gridding_bench.py (2D: 402 spokes x 512 samples onto
// 256^2; 3D: 8192 x 256 onto 128^3; kernel width 4), on one thread and on several.
//   build/bin/recon_spreading_bench [--benchmark_filter=2d]
#include "recon/gridding.hpp"
#include "recon/spreading/spread_plan.hpp"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

struct Case {
  std::vector<int> shape;
  std::vector<float> kx, ky, kz;
  std::vector<std::complex<float>> signals;
  std::int64_t samples() const { return static_cast<std::int64_t>(kx.size()); }
};

// Centre-out-and-back spokes reaching the grid edge: evenly spread angles in 2D, a
// golden-angle spiral over the half sphere in 3D.
Case radial(int dims) {
  const int spokes = dims == 2 ? 402 : 8192, samples = dims == 2 ? 512 : 256;
  const int n = dims == 2 ? 256 : 128;
  Case c;
  c.shape.assign(dims, n);
  const double pi = 3.141592653589793;
  for (int p = 0; p < spokes; ++p) {
    double d[3];
    if (dims == 2) {
      d[0] = std::cos(pi * p / spokes), d[1] = std::sin(pi * p / spokes), d[2] = 0;
    } else {
      const double z = (p + 0.5) / spokes, phi = pi * (3 - std::sqrt(5.0)) * (p + 0.5);
      const double rho = std::sqrt(1 - z * z);
      d[0] = rho * std::cos(phi), d[1] = rho * std::sin(phi), d[2] = z;
    }
    for (int s = 0; s < samples; ++s) {
      const double r = (s - samples / 2.0) * n / samples;
      c.kx.push_back(static_cast<float>(r * d[0]));
      c.ky.push_back(static_cast<float>(r * d[1]));
      c.kz.push_back(static_cast<float>(r * d[2]));
    }
  }
  std::mt19937 rng(1);
  std::normal_distribution<float> value;
  for (std::size_t s = 0; s < c.kx.size(); ++s)
    c.signals.emplace_back(value(rng), value(rng));
  return c;
}

const Case &standard(int dims) {
  static const Case two = radial(2), three = radial(3);
  return dims == 2 ? two : three;
}

const recon::KaiserBesselTable &table() {
  static const auto t = recon::build_kaiser_bessel_table(4, 1024);
  return t;
}

const float *kz_of(const Case &c) { return c.shape.size() == 3 ? c.kz.data() : nullptr; }

void report(benchmark::State &state, const Case &c, int threads) {
  state.SetItemsProcessed(state.iterations() * c.samples());
  state.counters["threads"] = threads;
  state.counters["per_thread"] = benchmark::Counter(
      static_cast<double>(state.iterations() * c.samples()) / threads, benchmark::Counter::kIsRate);
}

// Arguments: dimensions, threads.
void BM_Sort(benchmark::State &state) {
  const Case &c = standard(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  for (auto _ : state) {
    recon::detail::SpreadPlan plan(c.shape, c.kx.data(), c.ky.data(), kz_of(c), c.samples(),
                                   table());
    benchmark::DoNotOptimize(plan.samples_kept());
  }
  report(state, c, threads);
}

// Arguments: dimensions, threads, kernel build (0 portable, 1 AVX2).
void BM_Spread(benchmark::State &state) {
  const Case &c = standard(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  const auto *avx2 = recon::detail::avx2_spread_kernels();
  if (state.range(2) == 1 && !avx2) {
    state.SkipWithError("the processor lacks AVX2");
    return;
  }
  const auto &kernels = state.range(2) == 1 ? *avx2 : recon::detail::portable_spread_kernels();
  omp_set_num_threads(threads);
  const recon::detail::SpreadPlan plan(c.shape, c.kx.data(), c.ky.data(), kz_of(c), c.samples(),
                                       table(), kernels);
  std::int64_t cells = 1;
  for (int n : c.shape)
    cells *= n;
  std::vector<std::complex<float>> grid(static_cast<std::size_t>(cells));
  for (auto _ : state) {
    plan.spread(c.signals.data(), grid.data(), kernels);
    benchmark::DoNotOptimize(grid.data());
  }
  report(state, c, threads);
  state.SetLabel(kernels.name);
}

// The whole gridding call of one row. Arguments: dimensions, threads.
void BM_Gridding(benchmark::State &state) {
  const Case &c = standard(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  omp_set_num_threads(threads);
  std::int64_t cells = 1;
  for (int n : c.shape)
    cells *= n;
  std::vector<std::complex<float>> grid(static_cast<std::size_t>(cells));
  for (auto _ : state) {
    if (c.shape.size() == 2)
      recon::grid_row_2d(grid.data(), c.signals.data(), c.kx.data(), c.ky.data(), c.samples(),
                         {c.shape[0], c.shape[1]}, 4, 1024);
    else
      recon::grid_row_3d(grid.data(), c.signals.data(), c.kx.data(), c.ky.data(), c.kz.data(),
                         c.samples(), {c.shape[0], c.shape[1], c.shape[2]}, 4, 1024);
    benchmark::DoNotOptimize(grid.data());
  }
  report(state, c, threads);
}

void cases(benchmark::internal::Benchmark *b, bool builds) {
  for (int dims : {2, 3})
    for (int threads : {1, 5})
      for (int build : {1, 0}) {
        if (builds)
          b->Args({dims, threads, build});
        else if (build == 1)
          b->Args({dims, threads});
      }
  b->UseRealTime();
}

BENCHMARK(BM_Sort)->Apply([](auto *b) { cases(b, false); });
BENCHMARK(BM_Spread)->Apply([](auto *b) { cases(b, true); });
BENCHMARK(BM_Gridding)->Apply([](auto *b) { cases(b, false); });

} // namespace

BENCHMARK_MAIN();
