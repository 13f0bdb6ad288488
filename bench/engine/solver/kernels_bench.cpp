// Kernel throughput in isochromat-samples per second: the Bloch kernel (one RF pulse over a
// large isochromat set) on one thread and on all threads, beside a scalar float64 loop of the
// same rotation in this binary, and both acquisition kernel classes per receive channel. The
// summary at the end gives the ratios: vector speed-up per thread and parallel efficiency, and
// the Bloch kernel's floating-point rate as a fraction of the processor's fused multiply-add
// peak, measured here by a loop of nothing but independent AVX2 FMAs; then what moving tissue
// costs: the kernels' builds with a common phase (rigid translation) and with flow against the
// still ones, and the work between kernels (moving flowing isochromats on, sampling a coil that
// stays with the scanner) against a pulse of 256 samples.
#include "solver/acquisition_kernels.hpp"
#include "solver/bloch_kernel.hpp"
#include "solver/field_kernel.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/move_kernel.hpp"
#include "solver/solver_impl.hpp"

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>

namespace vortiq {
namespace {

constexpr std::size_t isochromats = 1 << 17; // 131072: 6.5 MB of arrays, beyond the L2 caches
constexpr std::size_t rf_samples = 256;
constexpr int acquisition_points = 256;

IsochromatSet make_set(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
  IsochromatSet s;
  auto fill = [&](FloatArray &a, float lo, float hi) {
    a.resize(n);
    for (float &v : a)
      v = lo + (hi - lo) * (unit(rng) + 0.5f);
  };
  fill(s.m0, 0.1f, 1.0f);
  fill(s.t1_rate, -1e-5f, -5e-7f);
  fill(s.t2_rate, -5e-5f, -5e-6f);
  fill(s.b0, -1e-3f, 1e-3f);
  fill(s.gx, -0.03f, 0.03f);
  fill(s.gy, -0.03f, 0.03f);
  fill(s.gz, -0.001f, 0.001f);
  fill(s.b1_plus_phase, -0.1f, 0.1f);
  fill(s.b1_plus_gain, 2.5e-4f, 2.9e-4f);
  ReceiveChannel c;
  fill(c.phase, -3.f, 3.f);
  fill(c.gain, 0.5f, 1.f);
  s.b1_minus.push_back(std::move(c));
  fill(s.mx, -0.3f, 0.3f);
  fill(s.my, -0.3f, 0.3f);
  s.mz = s.m0;
  return s;
}

// Info texts go nowhere: the kernels timed here record none.
struct NoInfo final : RunObserver {
  void info(InfoSource, const std::string &) override {}
};

// A solver over a random set and the context its kernels run in, on `threads` threads.
struct KernelStage {
  explicit KernelStage(int threads) : threads(threads) {}
  int threads;
  Solver::Impl solver{make_set(isochromats), std::make_shared<CompiledSequence>()};
  std::vector<ReceiveView> channels = receive_views(solver.set);
  NoInfo observer;
  RunContext context{isochromat_view(solver.set),
                     channels,
                     solver.signals,
                     active_kernel_path(),
                     threads,
                     observer,
                     {}};
};

// Flow through the stage's set: velocities of a few hundred mm/s, positions from the gradient
// maps, a box the size of a head; and a receive coil that varies over a 64 x 64 x 1 grid.
void make_moving(KernelStage &stage) {
  IsochromatSet &set = stage.solver.set;
  IsochromatMotion &m = set.motion;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> v(-1e-7f, 1e-7f);
  for (FloatArray *a : {&m.vx, &m.vy, &m.vz}) {
    a->resize(set.size());
    for (float &x : *a)
      x = v(rng);
  }
  m.x.assign(set.gx.begin(), set.gx.end());
  m.y.assign(set.gy.begin(), set.gy.end());
  m.z.assign(set.gz.begin(), set.gz.end());
  for (int a = 0; a < 3; ++a) {
    m.box.low[a] = -0.05;
    m.box.size[a] = 0.1;
  }
  const std::int32_t voxels[3] = {64, 64, 1};
  const double fov[3] = {256, 256, 10};
  auto fields = std::make_shared<ScannerFields>(voxels, fov);
  FieldMap coil(64 * 64);
  for (std::size_t i = 0; i < coil.size(); ++i)
    coil[i] = {0.5f + 0.5f * static_cast<float>(i % 64) / 64.f, 0.01f * static_cast<float>(i / 64)};
  fields->receive.push_back(std::move(coil));
  m.scanner = fields;
  stage.context.iso = isochromat_view(set);
}

BlochEquationKernel make_pulse() {
  BlochEquationKernel::Samples s;
  for (std::size_t i = 0; i < rf_samples; ++i) {
    const float x = (static_cast<float>(i) - 128.f) / 32.f;
    s.rf_angle.push_back(0.05f * (x == 0 ? 1.f : std::sin(x) / x)); // sinc, ~30 degrees
    s.rf_phase.push_back(x < 0 ? 0.f : 3.14159265f);
    s.kx.push_back(0.f);
    s.ky.push_back(0.f);
    s.kz.push_back(2.0f);
  }
  return BlochEquationKernel({1.f, 2.f, 3.f}, 500.f, std::move(s), 10.f);
}

// The same pulse with a moving phantom's terms: a common phase per sample, and for flow the
// first moments too.
BlochEquationKernel make_moving_pulse(bool flows) {
  BlochEquationKernel pulse = make_pulse();
  BlochMotion motion;
  motion.common_phase = true;
  motion.flows = flows;
  motion.free_common = 0.3f;
  motion.free_first_moment = {4e4f, -2e4f, 1e3f};
  for (std::size_t i = 0; i < rf_samples; ++i) {
    motion.common.push_back(1e-3f * static_cast<float>(i));
    if (flows) {
      motion.k1x.push_back(0.f);
      motion.k1y.push_back(0.f);
      motion.k1z.push_back(2.0f * 10.f * static_cast<float>(i));
    }
  }
  return BlochEquationKernel(pulse.free_moment(), pulse.free_time(), pulse.samples(), pulse.pitch(),
                             std::move(motion));
}

// range(1): 0 still, 1 common phase, 2 flowing.
void BM_BlochKernel(benchmark::State &state) {
  auto stage = std::make_unique<KernelStage>(static_cast<int>(state.range(0)));
  if (state.range(1) == 2)
    make_moving(*stage);
  const BlochEquationKernel pulse =
      state.range(1) == 0 ? make_pulse() : make_moving_pulse(state.range(1) == 2);
  for (auto _ : state)
    pulse.run(stage->context);
  state.SetItemsProcessed(state.iterations() * isochromats * rf_samples);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// A pulse without samples: only the free precession and relaxation from the state time, per
// isochromat (the work every Bloch kernel does once before its samples).
void BM_FreePrecession(benchmark::State &state) {
  auto stage = std::make_unique<KernelStage>(static_cast<int>(state.range(0)));
  const BlochEquationKernel free({1.f, 2.f, 3.f}, 500.f, {}, 10.f);
  for (auto _ : state)
    free.run(stage->context);
  state.SetItemsProcessed(state.iterations() * isochromats);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// The same per-sample work in plain float64 with the library's functions: a rotation by the
// exact Rodrigues matrix about (w1 cos phi, w1 sin phi, wz), then relaxation.
void BM_ScalarFloat64Bloch(benchmark::State &state) {
  const std::size_t n = 1 << 13;
  const IsochromatSet s = make_set(n);
  const BlochEquationKernel pulse = make_pulse();
  const auto &p = pulse.samples();
  std::vector<double> mx(s.mx.begin(), s.mx.end()), my(s.my.begin(), s.my.end()),
      mz(s.mz.begin(), s.mz.end());
  const double pitch = pulse.pitch();
  for (auto _ : state) {
    for (std::size_t j = 0; j < n; ++j) {
      const double e1 = std::exp(pitch * s.t1_rate[j]), e2 = std::exp(pitch * s.t2_rate[j]);
      double x = mx[j], y = my[j], z = mz[j];
      const double m0 = s.m0[j];
      for (std::size_t i = 0; i < rf_samples; ++i) {
        const double wz = s.gy[j] * double(p.ky[i]) + s.gx[j] * double(p.kx[i]) +
                          s.gz[j] * double(p.kz[i]) + s.b0[j] * pitch;
        const double phi = double(p.rf_phase[i]) + s.b1_plus_phase[j];
        const double w1 = double(p.rf_angle[i]) * s.b1_plus_gain[j];
        const double wx = w1 * std::cos(phi), wy = w1 * std::sin(phi);
        const double th = std::sqrt(wx * wx + wy * wy + wz * wz);
        if (th > 0) {
          const double nx = wx / th, ny = wy / th, nz = wz / th;
          const double c = std::cos(th), si = std::sin(th), u = 1 - c;
          const double dot = nx * x + ny * y + nz * z;
          const double cx = ny * z - nz * y, cy = nz * x - nx * z, cz = nx * y - ny * x;
          x = x * c + cx * si + nx * dot * u;
          y = y * c + cy * si + ny * dot * u;
          z = z * c + cz * si + nz * dot * u;
        }
        x *= e2;
        y *= e2;
        z = m0 + (z - m0) * e1;
      }
      mx[j] = x;
      my[j] = y;
      mz[j] = z;
    }
    benchmark::DoNotOptimize(mx.data());
  }
  state.SetItemsProcessed(state.iterations() * n * rf_samples);
  state.counters["threads"] = 1;
}

// Floating-point operations of the Bloch kernel per isochromat and RF sample (bloch_body.hpp,
// rf_rotation.hpp), counting an add, subtract, multiply, divide or square root as one and a
// fused multiply-add as two; floor, min, max, compares, selects and sign flips as none:
//   the sample's field (sample_field)                   9  (3 FMAs)
//   transverse axis: vsincos of the phase, two products 29 (10)
//   |w| (three FMAs and a square root)                  7  (3)
//   vsincos of half the angle                           28 (10)
//   K = R - I from axis and half-angle (rf_matrix)      27 (0)
//   K M + carry, relaxation, three compensated sums     40 (15)
// 140 flops in 129 lane operations, 41 of them FMAs; 29 of the operations are not arithmetic.
constexpr double bloch_flops_per_sample = 140;

// The AVX2 FMA peak: ten independent chains of fused multiply-adds (Zen 3 and recent Intel
// cores retire two per cycle with a latency of four or five cycles, so ten keep both units
// busy), 8 lanes x 2 flops each, on every thread of a parallel region.
[[gnu::target("avx2,fma")]] double fma_chains(long rounds) {
  __m256 a[10];
  for (int i = 0; i < 10; ++i)
    a[i] = _mm256_set1_ps(static_cast<float>(i));
  const __m256 m = _mm256_set1_ps(0.999999f), c = _mm256_set1_ps(1e-7f);
  for (long r = 0; r < rounds; ++r)
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
      a[i] = _mm256_fmadd_ps(a[i], m, c);
  __m256 sum = a[0];
  for (int i = 1; i < 10; ++i)
    sum = _mm256_add_ps(sum, a[i]);
  float out[8];
  _mm256_storeu_ps(out, sum);
  return out[0];
}
constexpr long fma_rounds = 1 << 22;
constexpr double flops_per_fma_round = 10 * 8 * 2;

void BM_FmaPeak(benchmark::State &state) {
  const int threads = static_cast<int>(state.range(0));
  if (__builtin_cpu_supports("avx2") == 0 || __builtin_cpu_supports("fma") == 0) {
    state.SkipWithError("the processor has no AVX2/FMA");
    return;
  }
  double sink = 0;
  for (auto _ : state) {
#pragma omp parallel num_threads(threads) reduction(+ : sink)
    sink += fma_chains(fma_rounds);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["flops"] = benchmark::Counter(static_cast<double>(state.iterations()) * threads *
                                                   fma_rounds * flops_per_fma_round,
                                               benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
}

// range(1) 1: flowing isochromats (the arbitrary class with first moments).
template <bool Constant> void BM_Acquisition(benchmark::State &state) {
  auto stage = std::make_unique<KernelStage>(static_cast<int>(state.range(0)));
  const bool flowing = state.range(1) == 1;
  if (flowing)
    make_moving(*stage);
  Receiver r;
  r.pitch = 4.f;
  r.points = acquisition_points;
  std::shared_ptr<Kernel> kernel;
  if constexpr (Constant) {
    kernel = std::make_shared<ConstantGradientAcquisitionKernel>(
        std::array<float, 3>{-40.f, 3.f, 0.f}, 300.f, std::array<float, 3>{0.3f, 0.f, 0.f}, r);
  } else {
    std::vector<double> vx(acquisition_points), vy(acquisition_points, 3.0),
        vz(acquisition_points, 0.0);
    for (int k = 0; k < acquisition_points; ++k)
      vx[k] = -40.0 + 0.3 * 4.0 * k + 0.001 * k * k;
    ArbitraryGradientAcquisitionKernel::FirstMoments first;
    if (flowing) {
      std::vector<double> m1(acquisition_points);
      for (int k = 0; k < acquisition_points; ++k)
        m1[k] = 1e4 * k + 0.5 * k * k;
      first = {encode_moments(m1), encode_moments(vy), encode_moments(m1)};
    }
    kernel = std::make_shared<ArbitraryGradientAcquisitionKernel>(
        300.f,
        ArbitraryGradientAcquisitionKernel::Moments{encode_moments(vx), encode_moments(vy),
                                                    encode_moments(vz)},
        r, std::vector<double>{}, std::move(first));
  }
  for (auto _ : state) {
    for (Signal &signal : stage->solver.signals)
      signal.clear();
    kernel->run(stage->context);
  }
  state.SetItemsProcessed(state.iterations() * isochromats * acquisition_points);
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// A window of flowing isochromats under a steady gradient: the quadratic class.
void BM_AcquisitionQuadratic(benchmark::State &state) {
  auto stage = std::make_unique<KernelStage>(1);
  make_moving(*stage);
  Receiver r;
  r.pitch = 4.f;
  r.points = acquisition_points;
  const QuadraticGradientAcquisitionKernel kernel(
      300.f, {{-40.f, 3.f, 0.f}, {1.2f, 0.f, 0.f}, {0.f, 0.f, 0.f}},
      QuadraticGradientAcquisitionKernel::Quadratic{
          {2e4f, 0.f, 0.f}, {1e3f, 0.f, 0.f}, {4.8f, 0.f, 0.f}},
      r);
  for (auto _ : state) {
    for (Signal &signal : stage->solver.signals)
      signal.clear();
    kernel.run(stage->context);
  }
  state.SetItemsProcessed(state.iterations() * isochromats * acquisition_points);
  state.counters["threads"] = 1;
}

// The work between kernels of a moving phantom, per isochromat: flow's move after a pulse, and
// the sampling of a coil that stays with the scanner before a window (one channel).
void BM_MoveIsochromats(benchmark::State &state) {
  auto stage = std::make_unique<KernelStage>(1);
  make_moving(*stage);
  const MoveKernel move(1000.0);
  for (auto _ : state)
    move.run(stage->context);
  state.SetItemsProcessed(state.iterations() * isochromats);
  state.counters["threads"] = 1;
}

void BM_SampleCoil(benchmark::State &state) {
  auto stage = std::make_unique<KernelStage>(1);
  make_moving(*stage);
  stage->context.set = &stage->solver.set;
  const FieldKernel sample(FieldKernel::Field::receive, {0, {1, 2, 0}, {0, 0, 0.1}}, 500.0);
  for (auto _ : state)
    sample.run(stage->context);
  state.SetItemsProcessed(state.iterations() * isochromats);
  state.counters["threads"] = 1;
}

void thread_counts(benchmark::internal::Benchmark *b) {
  const int all = omp_get_num_procs();
  for (int t = 1; t < all; t *= 2)
    b->Args({t, 0});
  b->Args({all, 0});
  b->UseRealTime()->MeasureProcessCPUTime();
}

BENCHMARK(BM_ScalarFloat64Bloch)->UseRealTime();
BENCHMARK(BM_FmaPeak)->Apply(thread_counts);
BENCHMARK(BM_BlochKernel)->Apply(thread_counts);
BENCHMARK(BM_FreePrecession)->Apply(thread_counts);
BENCHMARK(BM_Acquisition<true>)->Name("BM_AcquisitionConstant")->Apply(thread_counts);
BENCHMARK(BM_Acquisition<false>)->Name("BM_AcquisitionArbitrary")->Apply(thread_counts);
// Moving tissue's builds and work, on one thread (--benchmark_enable_random_interleaving and
// repetitions interleave them with the still ones on a busy machine).
BENCHMARK(BM_BlochKernel)->Name("BM_BlochCommonPhase")->Args({1, 1})->UseRealTime();
BENCHMARK(BM_BlochKernel)->Name("BM_BlochFlowing")->Args({1, 2})->UseRealTime();
BENCHMARK(BM_Acquisition<false>)->Name("BM_AcquisitionFlowing")->Args({1, 1})->UseRealTime();
BENCHMARK(BM_AcquisitionQuadratic)->UseRealTime();
BENCHMARK(BM_MoveIsochromats)->UseRealTime();
BENCHMARK(BM_SampleCoil)->UseRealTime();

// Collects items per second by benchmark and thread count for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred)
        continue;
      const auto threads = run.counters.find("threads");
      if (threads == run.counters.end())
        continue;
      const int t = static_cast<int>(threads->second);
      for (const char *counter : {"items_per_second", "flops"})
        if (const auto rate = run.counters.find(counter); rate != run.counters.end()) {
          // The best of repetitions: the others met more of the machine's other work.
          double &best = rates_[run.run_name.function_name][t];
          best = std::max(best, static_cast<double>(rate->second));
          // Per second of processor time (the whole process's): on a shared machine the
          // threads also wait for their cores, which this leaves out.
          if (run.cpu_accumulated_time > 0)
            cpu_rates_[run.run_name.function_name][t] =
                rate->second * run.real_accumulated_time / run.cpu_accumulated_time;
        }
    }
  }
  void summarise() const {
    const auto scalar = rate("BM_ScalarFloat64Bloch", 1);
    std::printf("\nkernel path: %s\n", active_kernel_path().name);
    std::printf("%-26s %14s %14s %12s %10s\n", "kernel", "1 thread /s", "all threads /s",
                "efficiency", "vs scalar");
    for (const char *name : {"BM_BlochKernel", "BM_FreePrecession", "BM_AcquisitionConstant",
                             "BM_AcquisitionArbitrary"}) {
      const auto it = rates_.find(name);
      if (it == rates_.end())
        continue;
      const double one = rate(name, 1);
      const int all = it->second.rbegin()->first;
      const double many = it->second.rbegin()->second;
      std::printf("%-26s %14.3g %14.3g %11.0f%% %9.1fx\n", name, one, many,
                  100.0 * many / (one * all), scalar > 0 ? one / scalar : 0.0);
    }
    std::printf("scalar float64 Bloch loop: %.3g isochromat-samples/s (1 thread)\n", scalar);
    std::printf("\nmoving tissue, 1 thread: cost against the still kernel\n");
    const std::pair<const char *, const char *> moving[] = {
        {"BM_BlochCommonPhase", "BM_BlochKernel"},
        {"BM_BlochFlowing", "BM_BlochKernel"},
        {"BM_AcquisitionFlowing", "BM_AcquisitionArbitrary"},
        {"BM_AcquisitionQuadratic", "BM_AcquisitionConstant"}};
    for (const auto &[name, still] : moving)
      if (rate(name, 1) > 0)
        std::printf("%-26s %14.3g %9.3fx\n", name, rate(name, 1), rate(still, 1) / rate(name, 1));
    // Per isochromat, against the 256 samples of the Bloch kernel's pulse.
    for (const char *name : {"BM_MoveIsochromats", "BM_SampleCoil"})
      if (rate(name, 1) > 0)
        std::printf("%-26s %14.3g isochromats/s, %.3f of a 256-sample pulse\n", name, rate(name, 1),
                    rate("BM_BlochKernel", 1) / 256.0 / rate(name, 1));
    const auto peaks = rates_.find("BM_FmaPeak");
    const auto bloch = rates_.find("BM_BlochKernel");
    if (peaks == rates_.end() || bloch == rates_.end())
      return;
    std::printf("\n%-8s %14s %14s %12s %16s %16s %12s\n", "threads", "FMA peak /s", "Bloch flops/s",
                "of the peak", "peak /cpu-s", "Bloch /cpu-s", "of the peak");
    for (const auto &[threads, peak] : peaks->second) {
      const double flops = rate("BM_BlochKernel", threads) * bloch_flops_per_sample;
      const double cpu_peak = cpu_rate("BM_FmaPeak", threads);
      const double cpu_flops = cpu_rate("BM_BlochKernel", threads) * bloch_flops_per_sample;
      if (flops > 0)
        std::printf("%-8d %14.3g %14.3g %11.0f%% %16.3g %16.3g %11.0f%%\n", threads, peak, flops,
                    100 * flops / peak, cpu_peak, cpu_flops, 100 * cpu_flops / cpu_peak);
    }
    std::printf("(AVX2 FMA peak and the Bloch kernel at %.0f flops per isochromat-sample; per\n"
                "second of wall time, and per second of processor time, which a loaded machine\n"
                "does not distort)\n",
                bloch_flops_per_sample);
  }

private:
  using Rates = std::map<std::string, std::map<int, double>>;
  static double lookup(const Rates &rates, const std::string &name, int threads) {
    const auto it = rates.find(name);
    if (it == rates.end())
      return 0;
    const auto r = it->second.find(threads);
    return r == it->second.end() ? 0 : r->second;
  }
  double rate(const std::string &name, int threads) const { return lookup(rates_, name, threads); }
  double cpu_rate(const std::string &name, int threads) const {
    return lookup(cpu_rates_, name, threads);
  }
  Rates rates_, cpu_rates_;
};

} // namespace
} // namespace vortiq

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  vortiq::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.summarise();
  benchmark::Shutdown();
  return 0;
}
