// What the digest of a map costs beside reading it: a 256^3 float32 map (64 MiB, from the page
// cache after the first read) read plainly, read with its digest, and the digest of the same
// bytes in memory. Compare the first two as a ratio: the machine's load moves both alike.
#include "common/digest.hpp"
#include "phantom/raw_reader.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vortiq {
namespace {

constexpr int side = 256;

const std::string &map_path() {
  static const std::string path = [] {
    const auto file = std::filesystem::temp_directory_path() /
                      ("vortiq_map_read_bench_" + std::to_string(::getpid()) + ".raw");
    std::vector<float> values(std::size_t{side} * side * side);
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(i % 1000) * 0.5f;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
    return file.string();
  }();
  return path;
}

void read(benchmark::State &state, bool digest) {
  const MapFile map{map_path()};
  const MapGrid grid(Int3{side, side, side});
  for (auto _ : state) {
    MapDigests digests;
    RealMap values = read_map(map, grid, digest ? &digests : nullptr);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{side} * side * side * 4);
}

void BM_ReadMap(benchmark::State &state) { read(state, false); }
void BM_ReadMapWithDigest(benchmark::State &state) { read(state, true); }

void BM_DigestOnly(benchmark::State &state) {
  const std::string bytes(std::size_t{side} * side * side * 4, '\x17');
  for (auto _ : state)
    benchmark::DoNotOptimize(digest_of(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_ReadMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMapWithDigest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestOnly)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vortiq

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove(vortiq::map_path());
  return 0;
}
