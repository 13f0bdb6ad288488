// Phases of the kview reconstruction on the largest configurations, each beside the plain
// one-line-at-a-time transform as the in-process reference, and the number of allocations a
// repeated reconstruction makes (expected: 0).
//
//   build/bench/viewer/kview_recon_bench [--benchmark_filter=...]

#include "allocation_counter.hpp"
#include "configurations.hpp"
#include "derived_images.hpp"
#include "fft_radix2.hpp"
#include "line_placement.hpp"
#include "reconstruction.hpp"
#include "volume_transform.hpp"

#include <benchmark/benchmark.h>

#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace kview {
namespace {

const ViewerConfig *bench_configs[] = {&configs::kview_256x256x256_3D,
                                       &configs::kview_128x128x128_3D,
                                       &configs::kview_256x256x24_FSE_T2W};

const ViewerConfig &config_of(const benchmark::State &state) {
  return *bench_configs[state.range(0)];
}

void fill_random(ImageVolume &v) {
  std::mt19937 gen(1);
  std::normal_distribution<float> dist;
  for (std::size_t i = 0; i < v.voxel_count(); ++i) {
    v.real[i] = dist(gen);
    v.imag[i] = dist(gen);
  }
}

std::filesystem::path raw_file_for(const ViewerConfig &c) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("kview-bench-" + std::to_string(c.sample_count()) + ".flt");
  if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != c.raw_file_bytes()) {
    std::vector<std::complex<float>> samples(c.sample_count());
    std::mt19937 gen(2);
    std::normal_distribution<float> dist;
    for (auto &s : samples)
      s = {dist(gen), dist(gen)};
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(samples[0])));
  }
  return path;
}

void set_voxel_rate(benchmark::State &state, const ViewerConfig &c) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.voxel_count()));
  state.SetLabel(std::string(c.title.substr(c.title.find("for ") + 4)));
}

// Reference: the definition applied one line at a time (copy to contiguous scratch,
// fft_radix2, copy back), single-threaded, as the kit describes the transform.
void BM_TransformOneLineAtATime(benchmark::State &state) {
  const ViewerConfig &c = config_of(state);
  ImageVolume v(c);
  fill_random(v);
  const int M = c.image_size, Z = c.depth;
  const TwiddleTable in_plane(M);
  const TwiddleTable across(c.layout == LineLayout::Volume ? Z : 1);
  std::vector<float> re(std::max(M, Z)), im(std::max(M, Z));
  auto line = [&](const TwiddleTable &t, std::size_t first, std::size_t stride) {
    for (int n = 0; n < t.length(); ++n) {
      re[n] = v.real[first + n * stride];
      im[n] = v.imag[first + n * stride];
    }
    fft_radix2(re.data(), im.data(), t);
    for (int n = 0; n < t.length(); ++n) {
      v.real[first + n * stride] = re[n];
      v.imag[first + n * stride] = im[n];
    }
  };
  for (auto _ : state) {
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < M; ++y)
        line(in_plane, v.index(z, y, 0), 1);
    for (int z = 0; z < Z; ++z)
      for (int x = 0; x < M; ++x)
        line(in_plane, v.index(z, 0, x), M);
    if (c.layout == LineLayout::Volume)
      for (int y = 0; y < M; ++y)
        for (int x = 0; x < M; ++x)
          line(across, v.index(0, y, x), static_cast<std::size_t>(M) * M);
    benchmark::ClobberMemory();
  }
  set_voxel_rate(state, c);
}

void BM_Transform(benchmark::State &state) {
  const ViewerConfig &c = config_of(state);
  ImageVolume v(c);
  fill_random(v);
  VolumeTransform transform(c, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    transform.run(v);
    benchmark::ClobberMemory();
  }
  set_voxel_rate(state, c);
  state.counters["threads"] = transform.threads();
}

void BM_PlaceLines(benchmark::State &state) {
  const ViewerConfig &c = config_of(state);
  ImageVolume v(c);
  std::vector<float> input(2 * c.sample_count(), 1.0f);
  for (auto _ : state) {
    place_lines(c, input, v);
    benchmark::ClobberMemory();
  }
  set_voxel_rate(state, c);
}

void BM_DerivedImages(benchmark::State &state) {
  const ViewerConfig &c = config_of(state);
  ImageVolume v(c);
  fill_random(v);
  for (auto _ : state) {
    compute_derived_images(v);
    benchmark::ClobberMemory();
  }
  set_voxel_rate(state, c);
}

// File to images (the file in the page cache), counting allocations after the first run.
void BM_ReconstructFromFile(benchmark::State &state) {
  const ViewerConfig &c = config_of(state);
  const std::filesystem::path path = raw_file_for(c);
  Reconstruction recon(c);
  if (!succeeded(recon.reconstruct(path))) {
    state.SkipWithError("cannot read the benchmark file");
    return;
  }
  const long before = kit::allocation_calls();
  for (auto _ : state)
    benchmark::DoNotOptimize(recon.reconstruct(path));
  const long allocations = kit::allocation_calls() - before;
  set_voxel_rate(state, c);
  if (kit::counts_allocations)
    state.counters["allocations_per_run"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void configs_arg(benchmark::internal::Benchmark *b) {
  for (int i = 0; i < 3; ++i)
    b->Arg(i);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void configs_threads_arg(benchmark::internal::Benchmark *b) {
  for (int i = 0; i < 3; ++i)
    for (int threads : {1, 2, 0})
      b->Args({i, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_TransformOneLineAtATime)->Apply(configs_arg)->Iterations(2);
BENCHMARK(BM_Transform)->Apply(configs_threads_arg);
BENCHMARK(BM_PlaceLines)->Apply(configs_arg);
BENCHMARK(BM_DerivedImages)->Apply(configs_arg);
BENCHMARK(BM_ReconstructFromFile)->Apply(configs_arg);

} // namespace
} // namespace kview

BENCHMARK_MAIN();
