// The run time to expect: the whole run's kernel work (isochromats times the samples and steps
// the kernels play) at the rate this machine's kernels reach now, measured by playing the first
// part of the very sequence over a small set of isochromats on the threads the run would use, so
// that other work on the machine is counted as the run will meet it. Map reading and the
// timeline walk, which overlap the kernels, are not counted.
#include "preflight/sections.hpp"

#include "common/errors.hpp"
#include "common/physical_constants.hpp"
#include "common/thread_count.hpp"
#include "solver/solver.hpp"
#include "solver/work_split.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace vortiq::preflight {
namespace {

// Work units of one event: its RF or acquisition samples, and one for the free precession up to
// it that every kernel plays.
std::uint64_t work_of(const Event &event) {
  if (const auto *rf = std::get_if<RFEvent>(&event))
    return rf->samples.size() + 1;
  if (const auto *ad = std::get_if<ADEvent>(&event))
    return static_cast<std::uint64_t>(std::max(ad->points, 0)) + 1;
  return 0;
}

// The calibration plays this much work (some 10 ms on a few threads).
constexpr std::uint64_t calibration_work = 4096;

// The first events of the timeline up to `calibration_work` units, the last one cut short.
std::shared_ptr<CompiledSequence> opening(const CompiledSequence &sequence, std::uint64_t &work) {
  auto part = std::make_shared<CompiledSequence>();
  part->gradients = sequence.gradients;
  work = 0;
  for (const Event &event : sequence.events) {
    if (work >= calibration_work)
      break;
    Event copy = event;
    const std::uint64_t room = calibration_work - work;
    if (auto *rf = std::get_if<RFEvent>(&copy); rf && rf->samples.size() + 1 > room)
      rf->samples.resize(static_cast<std::size_t>(room - 1));
    else if (auto *ad = std::get_if<ADEvent>(&copy); ad && std::uint64_t(ad->points) + 1 > room)
      ad->points = static_cast<std::int32_t>(room - 1);
    work += work_of(copy);
    part->clock = std::max(part->clock, event_time(copy));
    part->events.push_back(std::move(copy));
  }
  return part;
}

// Tissue-like isochromats spread over a field of view, so that the kernels do what they do in
// a real run (the rate does not depend on the values, but denormals or NaN would).
IsochromatSet calibration_set(std::size_t n, std::size_t channels) {
  IsochromatSet set;
  const auto spread = [n](double scale) {
    FloatArray values(n);
    for (std::size_t i = 0; i < n; ++i)
      values[i] = static_cast<float>(scale * (static_cast<double>(i) / n - 0.5));
    return values;
  };
  set.m0 = FloatArray(n, 1.0f / static_cast<float>(n));
  set.t1_rate = FloatArray(n, -1e-6f);
  set.t2_rate = FloatArray(n, -1e-5f);
  set.b0 = spread(2 * pi * 100e-6);
  const double per_mm = 2e-6 * pi * gyromagnetic_ratio * 256.0;
  set.gx = spread(per_mm);
  set.gy = spread(per_mm * 0.5);
  set.gz = spread(per_mm * 0.25);
  set.b1_plus_phase = FloatArray(n, 0.0f);
  set.b1_plus_gain = FloatArray(n, static_cast<float>(2e-6 * pi * gyromagnetic_ratio));
  for (std::size_t c = 0; c < channels; ++c)
    set.b1_minus.push_back({spread(1.0), FloatArray(n, 1.0f)});
  set.mx = FloatArray(n, 0.0f);
  set.my = FloatArray(n, 0.0f);
  set.mz = set.m0;
  return set;
}

// The calibration's info lines go nowhere.
struct Unreported final : RunObserver {
  void info(InfoSource, const std::string &) override {}
};

// Work units times isochromats per second over `isochromats` on the threads a run would use:
// the faster of two runs (the first also pays for first touches of memory).
double measured_rate(const std::shared_ptr<CompiledSequence> &part, std::uint64_t work,
                     std::size_t isochromats, std::size_t channels, int threads) {
  Unreported unreported;
  double best = 0;
  for (int run = 0; run < 2; ++run) {
    Solver solver(calibration_set(isochromats, channels), part);
    solver.run({.threads = threads}, unreported);
    best = std::max(best, static_cast<double>(work * isochromats) /
                              std::max(solver.statistics().kernel_seconds, 1e-9));
  }
  return best;
}

} // namespace

void check_run_time(const PhantomFacts &phantom, const CompiledSequence &sequence, int run_threads,
                    Findings &findings) {
  if (!phantom.count) {
    findings.fact("run time", "not known: the isochromat count is not known");
    return;
  }
  std::uint64_t total = 0;
  for (const Event &event : sequence.events)
    total += work_of(event);
  if (total == 0) {
    findings.fact("run time", "next to none: the sequence plays no RF pulse and no acquisition");
    return;
  }
  std::uint64_t part_work = 0;
  const std::shared_ptr<CompiledSequence> part = opening(sequence, part_work);
  const std::size_t padded = phantom.count->padded;
  const int threads = threads_for(isochromat_chunks(padded / isochromats_per_block).chunks,
                                  thread_count(run_threads));
  // Four blocks per thread keep every thread busy while the measurement stays short; a smaller
  // run is measured whole.
  const std::size_t sample = std::min(padded, std::size_t(4 * threads) * isochromats_per_block);
  double rate = 0;
  try {
    rate = measured_rate(part, part_work, sample, phantom.channels, threads);
  } catch (const Interrupted &) {
    throw;
  } catch (const std::exception &e) {
    findings.problem("run time", "the sequence's first events fail to play: " + one_line(e.what()));
    return;
  }
  const double seconds = static_cast<double>(padded) * static_cast<double>(total) / rate;
  findings.fact("run time", "about " + duration_text(seconds) + " on " + std::to_string(threads) +
                                (threads == 1 ? " thread" : " threads") + " (" +
                                number_text(rate, 2) +
                                " isochromat-samples/s, measured just now on the sequence's "
                                "first " +
                                count_text(part_work) + " samples)");
}

} // namespace vortiq::preflight
