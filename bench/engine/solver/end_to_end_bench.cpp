// One whole simulation as `start` runs it: a 256 x 256 phantom read from map files with
// sub-voxels 4 x 4 x 1 (about a million isochromats) and a 2D Cartesian gradient echo of 256
// phase encodes, each with a 256-sample RF pulse and a 256-point read-out. Reports the wall
// time of the run beside the time spent inside the kernels (the timeline walker should keep
// the queue full, so the two should be close), the throughput in isochromats x timeline events
// and isochromat-samples per second, and the peak resident memory beside the size of the data
// the run needs (isochromat arrays, signals, compiled sequence).
#include "common/physical_constants.hpp"
#include "solver/solver.hpp"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace vortiq {
namespace {

// The run's info lines on standard output, as the program prints them.
struct PrintedInfo final : RunObserver {
  void info(InfoSource, const std::string &text) override {
    std::cout << "info " << text << '\n' << std::flush;
  }
};

constexpr int matrix = 256;
constexpr int rf_samples = 256;
constexpr double pi = 3.141592653589793;

// Resident-set figures of this process from /proc/self/status, in bytes.
double status_bytes(const char *key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0)
      return std::atof(line.c_str() + std::string(key).size()) * 1024.0;
  return 0;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string write_map(const std::filesystem::path &dir, const char *name,
                      const std::vector<float> &values) {
  const std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(values.data()),
             static_cast<std::streamsize>(values.size() * sizeof(float)));
  return path;
}

Phantom disc_phantom(const std::filesystem::path &dir) {
  // Tissue everywhere, so every one of the 256 x 256 x 16 points is an isochromat.
  std::vector<float> pd(matrix * matrix, 0.7f), t1(pd.size(), 600.f), t2(pd.size(), 80.f);
  for (int y = 0; y < matrix; ++y)
    for (int x = 0; x < matrix; ++x)
      if (std::hypot(x - matrix / 2 + 0.5, y - matrix / 2 + 0.5) < 0.2 * matrix) {
        pd[x + matrix * y] = 1.0f;
        t1[x + matrix * y] = 1300.f;
      }
  Phantom p;
  p.dim = {matrix, matrix, 1};
  p.subvoxel_dim = {4, 4, 1};
  p.actual_dim = {256, 256, 5};
  p.pd.fileName = write_map(dir, "pd.raw", pd);
  p.t1.fileName = write_map(dir, "t1.raw", t1);
  p.t2.fileName = write_map(dir, "t2.raw", t2);
  return p;
}

// The gradient echo: sinc excitation (256 samples, 2.56 ms), phase encoding and read
// prephasing, 256-point read-out on the plateau, spoiler and rewinder; TR 10 ms.
std::shared_ptr<const CompiledSequence> gradient_echo() {
  auto s = std::make_shared<CompiledSequence>();
  s->name = "end-to-end gradient echo";
  s->gradients["x"] = {1, 0, 0};
  s->gradients["y"] = {0, 1, 0};
  s->gradients["z"] = {0, 0, 1};
  const double dwell = 10, ramp = 200, flat = 600, tr = 10000, rf_pitch = 10;
  const double step = 1.0 / (256 * 1e-6 * gyromagnetic_ratio); // 1/FOV as a moment
  const double read = step / dwell;
  auto grad = [&](const char *id, double t, double v) {
    s->events.emplace_back(GradEvent{id, t, v, ramp});
  };
  auto lobe = [&](const char *id, double t, double area) {
    grad(id, t, area / (flat + ramp));
    grad(id, t + ramp + flat, 0);
  };
  RFEvent rf;
  rf.pitch = rf_pitch;
  for (int i = 0; i < rf_samples; ++i) {
    const double x = (i + 0.5) / rf_samples - 0.5, a = pi * 4 * x;
    const double shape = (a == 0 ? 1 : std::sin(a) / a) * 0.5 * (1 + std::cos(2 * pi * x));
    rf.samples.push_back(std::complex<double>(0.9 * shape, 0));
  }
  for (int line = 0; line < matrix; ++line) {
    const double t0 = line * tr;
    grad("z", t0, 2.0);
    rf.time = t0 + ramp;
    s->events.emplace_back(rf);
    grad("z", t0 + ramp + rf_samples * rf_pitch, 0);
    const double encode = t0 + 2 * ramp + rf_samples * rf_pitch;
    lobe("x", encode, -(matrix / 2) * step - read * ramp / 2);
    lobe("y", encode, (line - matrix / 2) * step);
    lobe("z", encode, -2.0 * (rf_samples * rf_pitch / 2 + ramp / 2));
    const double readout = encode + 2 * ramp + flat;
    grad("x", readout, read);
    s->events.emplace_back(ADEvent{readout + ramp, matrix, dwell, 1.0, 0.0, 0.0});
    grad("x", readout + ramp + matrix * dwell, 0);
    const double spoil = readout + 2 * ramp + matrix * dwell;
    lobe("x", spoil, 2 * matrix * step);
    lobe("y", spoil, -(line - matrix / 2) * step);
  }
  auto rank = [](const Event &e) { return (e.index() + 1) % 4; }; // info, grad, RF, AD
  std::stable_sort(s->events.begin(), s->events.end(), [&](const Event &a, const Event &b) {
    return event_time(a) < event_time(b) || (event_time(a) == event_time(b) && rank(a) < rank(b));
  });
  return s;
}

double sequence_bytes(const CompiledSequence &s) {
  double bytes = static_cast<double>(s.events.capacity() * sizeof(Event));
  for (const Event &e : s.events)
    if (const auto *rf = std::get_if<RFEvent>(&e))
      bytes += static_cast<double>(rf->samples.capacity() * sizeof(std::complex<double>));
  return bytes;
}

void BM_EndToEndGradientEcho(benchmark::State &state) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("vortiq-end-to-end-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Phantom phantom = disc_phantom(dir);
  const auto sequence = gradient_echo();
  std::size_t samples = 0;
  for (const Event &e : sequence->events) {
    if (const auto *rf = std::get_if<RFEvent>(&e))
      samples += rf->samples.size();
    if (const auto *ad = std::get_if<ADEvent>(&e))
      samples += static_cast<std::size_t>(ad->points);
  }
  for (auto _ : state) {
    reset_peak_memory();
    const double rss_before = status_bytes("VmRSS:");
    Solver solver(phantom, sequence);
    PrintedInfo info;
    solver.run({}, info);
    const double peak = status_bytes("VmHWM:");
    const RunStatistics &stats = solver.statistics();
    const double n = static_cast<double>(solver.isochromat_count());
    const double arrays = n * sizeof(float) * (9 + 2 + 3);
    const double signals = static_cast<double>(solver.signals().at(0).capacity()) * 16.0;
    const double model = arrays + signals + sequence_bytes(*sequence);
    state.SetIterationTime(stats.run_seconds);
    state.counters["isochromats"] = n;
    state.counters["events"] = static_cast<double>(sequence->events.size());
    state.counters["run_s"] = stats.run_seconds;
    state.counters["kernel_s"] = stats.kernel_seconds;
    state.counters["run/kernels"] = stats.run_seconds / stats.kernel_seconds;
    state.counters["iso_events/s"] =
        n * static_cast<double>(sequence->events.size()) / stats.run_seconds;
    state.counters["iso_samples/s"] = n * static_cast<double>(samples) / stats.run_seconds;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["data_MB"] = model / 1e6;
    state.counters["peak/data"] = peak / model;
    state.counters["growth/data"] = (peak - rss_before) / model;
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_EndToEndGradientEcho)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace vortiq

BENCHMARK_MAIN();
