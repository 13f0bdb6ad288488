// Compilation of a 3D gradient echo with 256 x 256 phase-encoding steps (65,536 repetitions,
// about two million events, a 300-sample RF pulse per repetition).
//
// Reports, per run of the compiler (unroll, evaluation of every parametric value, sort):
//   events_per_second   timeline events made per second, one core
//   vs_reference        compile time over the time of a plain fill of the same events in
//                       order (no loops, no evaluation, no sort), measured in the same iteration
//   peak_per_event      peak heap growth during the compilation per event, in bytes
//   record_per_event    sizeof(Event) plus the RF sample bytes, per event
//   memory_ratio        peak_per_event / record_per_event (target: at most 1.5)
// Heap bytes are counted by replacing the global allocation functions with ones that track the
// usable size of every block, so allocator rounding counts too.
#include "scripting/compiler.hpp"
#include "scripting/script_sequence.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <new>

namespace {

// --- heap meter ---------------------------------------------------------------------------

std::size_t g_heap_now = 0, g_heap_peak = 0;

void *counted(void *p) {
  if (p == nullptr)
    throw std::bad_alloc();
  g_heap_now += malloc_usable_size(p);
  g_heap_peak = std::max(g_heap_peak, g_heap_now);
  return p;
}

void uncounted(void *p) noexcept {
  if (p != nullptr) {
    g_heap_now -= malloc_usable_size(p);
    std::free(p);
  }
}

void *aligned(std::size_t n, std::align_val_t a) {
  const auto alignment = static_cast<std::size_t>(a);
  return counted(std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment));
}

class HeapMeter {
public:
  HeapMeter() : base_(g_heap_now) { g_heap_peak = g_heap_now; }
  std::size_t peak_growth() const { return g_heap_peak - base_; }

private:
  std::size_t base_;
};

} // namespace

void *operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void *operator new[](std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void *operator new(std::size_t n, std::align_val_t a) { return aligned(n, a); }
void *operator new[](std::size_t n, std::align_val_t a) { return aligned(n, a); }
void operator delete(void *p) noexcept { uncounted(p); }
void operator delete[](void *p) noexcept { uncounted(p); }
void operator delete(void *p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void *p, std::size_t) noexcept { uncounted(p); }
void operator delete(void *p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void *p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

using namespace vortiq;
using tamsel::Grad;

const Grad kGx{"Gx", 1, 0, 0}, kGy{"Gy", 0, 1, 0}, kGz{"Gz", 0, 0, 1};

constexpr int kLines = 256, kPartitions = 256, kRfSamples = 300, kReadout = 256;
constexpr double kRamp = 100.0, kFlat = 400.0, kDwell = 5.0, kTr = 5000.0;

tamsel::GradItem set_point(const Grad &g, double time, ParamFloat value) {
  return {g, time, std::move(value), kRamp, ""};
}

ParamFloat encoding_table(int steps, double scale, const char *loop) {
  std::vector<double> values(static_cast<std::size_t>(steps));
  for (int i = 0; i < steps; ++i)
    values[static_cast<std::size_t>(i)] = scale * (i - steps / 2);
  return ParamTable<double>{std::move(values), {loop}};
}

// One lobe: ramp to `value` at `start`, back to 0 after the plateau.
void lobe(tamsel::Block &block, const Grad &g, double start, ParamFloat value) {
  block.items.emplace_back(set_point(g, start, std::move(value)));
  block.items.emplace_back(set_point(g, start + kRamp + kFlat, 0.0));
}

tamsel::Block excite_block() {
  tamsel::Block b{{}, "excite", 2.0 * kRamp + kRfSamples * 10.0};
  // Slab selection as a shaped waveform of 13 set-points, then the pulse on its plateau.
  std::vector<double> slab{0.5, 1.5, 3.0, 4.5, 5.5, 6.0, 6.0, 6.0, 5.5, 4.5, 3.0, 1.5, 0.0};
  b.items.emplace_back(tamsel::GradWaveformItem{kGz, 0.0, std::move(slab), 250.0, 20.0, ""});
  std::vector<std::complex<double>> pulse(kRfSamples);
  for (int i = 0; i < kRfSamples; ++i) {
    const double x = (i + 0.5) / kRfSamples - 0.5;
    const double arg = M_PI * 4.0 * x;
    pulse[static_cast<std::size_t>(i)] = (arg == 0.0 ? 1.0 : std::sin(arg) / arg) * 2.0;
  }
  std::vector<double> spoil(static_cast<std::size_t>(kLines * kPartitions));
  for (std::size_t n = 0; n < spoil.size(); ++n)
    spoil[n] = std::fmod(117.0 * static_cast<double>(n * (n + 1) / 2), 360.0) * M_PI / 180.0;
  ParamFloat phase = ParamTable<double>{std::move(spoil), {"pe2", "pe1"}};
  b.items.emplace_back(
      tamsel::RFItem{kRamp, std::move(pulse), 10.0, 1.0, phase, 0.0, std::nullopt, ""});
  return b;
}

tamsel::Sequence gradient_echo_3d() {
  tamsel::Sequence s;
  s.name = "gradient echo 3d";
  s.blocks.push_back(excite_block());
  const auto &spoil_phase = std::get<tamsel::RFItem>(s.blocks[0].items[1]).phase;

  tamsel::Block encode{{}, "encode", 2.0 * kRamp + kFlat};
  lobe(encode, kGx, 0.0, -10.0);
  lobe(encode, kGy, 0.0, encoding_table(kLines, 0.05, "pe1"));
  lobe(encode, kGz, 0.0, encoding_table(kPartitions, 0.05, "pe2"));
  s.blocks.push_back(std::move(encode));

  tamsel::Block readout{{}, "readout", 2.0 * kRamp + kReadout * kDwell};
  readout.items.emplace_back(set_point(kGx, 0.0, 8.0));
  readout.items.emplace_back(set_point(kGx, kRamp + kReadout * kDwell, 0.0));
  readout.items.emplace_back(
      tamsel::ADItem{kRamp, kReadout, kDwell, 1.0, spoil_phase, 0.0, std::nullopt, {}, ""});
  s.blocks.push_back(std::move(readout));

  tamsel::Block spoil{{}, "spoil", 2.0 * kRamp + kFlat};
  lobe(spoil, kGx, 0.0, 20.0);
  lobe(spoil, kGy, 0.0, encoding_table(kLines, -0.05, "pe1"));
  lobe(spoil, kGz, 0.0, encoding_table(kPartitions, -0.05, "pe2"));
  s.blocks.push_back(std::move(spoil));

  std::vector<tamsel::LoopItem> repetition;
  for (const char *id : {"excite", "encode", "readout", "spoil"})
    repetition.push_back({tamsel::BlockRefItem{id}});
  repetition.push_back({tamsel::WaitUntilItem{kTr}});
  tamsel::Loop pe1{"pe1", kLines, 1, 0, kLines, std::move(repetition)};
  tamsel::Loop pe2{"pe2", kPartitions, 1, 0, kPartitions, {{std::move(pe1)}}};
  s.main_loop =
      std::make_shared<tamsel::Loop>(tamsel::Loop{"Main", 1, 1, 0, 1, {{std::move(pe2)}}});
  return s;
}

// The floor the compiler is measured against: the same events appended in timeline order with
// their RF samples copied, into a vector reserved once.
std::vector<Event> reference_fill(const tamsel::Sequence &s, std::size_t count) {
  const auto &rf = std::get<tamsel::RFItem>(s.blocks[0].items[1]);
  const auto &pulse = std::get<0>(rf.waveform);
  std::vector<Event> events;
  events.reserve(count);
  double t = 0.0;
  while (events.size() + 30 <= count) {
    for (int i = 0; i < 13; ++i)
      events.emplace_back(GradEvent{"Gz", t + i * 250.0, 1.0, 20.0});
    events.emplace_back(RFEvent{t + kRamp, {pulse.begin(), pulse.end()}, 10.0, std::nullopt});
    for (int i = 0; i < 6; ++i)
      events.emplace_back(GradEvent{i % 2 ? "Gy" : "Gx", t + 3200.0 + i, 1.0, kRamp});
    events.emplace_back(GradEvent{"Gx", t + 3600.0, 8.0, kRamp});
    events.emplace_back(GradEvent{"Gx", t + 3700.0, 0.0, kRamp});
    events.emplace_back(ADEvent{t + 3700.0, kReadout, kDwell, 1.0, 0.5, 0.0});
    for (int i = 0; i < 6; ++i)
      events.emplace_back(GradEvent{i % 2 ? "Gz" : "Gx", t + 4000.0 + i, 1.0, kRamp});
    events.emplace_back(InfoEvent{t + kTr, "pe2:  12 / 256, pe1: 123 / 256"});
    t += kTr;
  }
  return events;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Compile3dGradientEcho(benchmark::State &state) {
  const tamsel::Sequence script = gradient_echo_3d();
  double compile_s = 0.0, reference_s = 0.0;
  std::size_t events = 0, sample_bytes = 0, peak = 0;
  for (auto _ : state) {
    HeapMeter meter;
    auto start = std::chrono::steady_clock::now();
    auto compiled = std::make_unique<CompiledSequence>();
    compile_sequence(script, *compiled);
    compile_s += seconds_since(start);
    state.PauseTiming();
    peak = meter.peak_growth();
    events = compiled->events.size();
    sample_bytes = 0;
    for (const Event &e : compiled->events)
      if (const auto *rf = std::get_if<RFEvent>(&e))
        sample_bytes += rf->samples.size() * sizeof(rf->samples[0]);
    compiled.reset();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(reference_fill(script, events).data());
    reference_s += seconds_since(start);
    state.ResumeTiming();
  }
  const double record = sizeof(Event) + static_cast<double>(sample_bytes) / events;
  const double per_event = static_cast<double>(peak) / events;
  state.counters["events"] = static_cast<double>(events);
  state.counters["events_per_second"] = benchmark::Counter(
      static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["vs_reference"] = compile_s / reference_s;
  state.counters["peak_per_event"] = per_event;
  state.counters["record_per_event"] = record;
  state.counters["memory_ratio"] = per_event / record;
}
BENCHMARK(BM_Compile3dGradientEcho)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same sequence written as a Python script: recording through the tamsel module plus
// compilation, as `set sequence` runs it.
void BM_Script3dGradientEcho(benchmark::State &state) {
  const auto script = std::filesystem::path(VORTIQ_BENCH_DIR) / "gradient_echo_3d.py";
  std::size_t events = 0;
  for (auto _ : state) {
    const CompiledSequence compiled = compile_script_sequence(script.string());
    events = compiled.events.size();
    state.PauseTiming();
    { auto dropped = std::move(compiled.events); }
    state.ResumeTiming();
  }
  state.counters["events_per_second"] = benchmark::Counter(
      static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Script3dGradientEcho)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
