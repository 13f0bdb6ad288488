#pragma once
// A kernel is one immutable step of a simulation, made on the timeline walker's thread and
// applied by the run loop to what the run context shows it.

#include "common/signal.hpp"
#include "solver/kernel_views.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vortiq {

struct KernelPath;
class RunObserver;
struct IsochromatSet;

// What a kernel may touch while it runs: the isochromat arrays, the receive channels, the
// signals it appends to, the build of the kernel bodies, the run's threads, the observer its
// info texts go to, and the stop flag; and the set itself, whose coil fields a moving phantom's
// field kernels sample anew.
struct RunContext {
  IsochromatView iso;
  std::span<const ReceiveView> channels;
  std::vector<Signal> &signals;
  const KernelPath &path;
  int threads; // the run's team; a kernel takes no more than it has chunks
  RunObserver &observer;
  StopView stop;
  IsochromatSet *set = nullptr;
};

// One chunk of the isochromats as a batch of kernels sees it: the chunk's own arrays and
// receive maps (views starting at its first isochromat) and its index among the batch's chunks.
struct ChunkContext {
  IsochromatView iso;
  std::span<const ReceiveView> channels;
  const KernelPath &path;
  StopView stop;
  std::size_t chunk;  // this chunk's index
  std::size_t chunks; // the batch's chunk count
};

// A kernel runs either on its own (run: the whole phantom, with its own threads) or in a batch
// of neighbours that share one parallel region: every chunk of isochromats takes the batch's
// kernels in timeline order through run_chunk (any thread, any order of chunks; each chunk only
// touches its own isochromats and its own scratch), then finish runs once per kernel, in
// timeline order, on the run loop's thread. Both forms give the same bits.
class Kernel {
public:
  static constexpr std::size_t not_batched = static_cast<std::size_t>(-1);

  virtual ~Kernel() = default;
  virtual void run(RunContext &context) const = 0;
  // Doubles of scratch the kernel needs in a batch of `chunks` chunks, or not_batched.
  virtual std::size_t batch_scratch(std::size_t /*chunks*/, std::size_t /*channels*/) const {
    return 0;
  }
  virtual void run_chunk(const ChunkContext & /*chunk*/, double * /*scratch*/) const {}
  virtual void finish(RunContext & /*context*/, const double * /*scratch*/,
                      std::size_t /*chunks*/) const {}
  // Samples it plays per isochromat (RF or acquisition samples; 0 for a progress line).
  virtual std::uint64_t samples_played() const { return 0; }

  // Timeline time at which the kernel's work ends, set by the walker; drives the progress.
  double end_time = 0;
};

// A progress text of the sequence, handed to the run's observer.
class InfoKernel final : public Kernel {
public:
  explicit InfoKernel(std::string text) : text_(std::move(text)) {}
  void run(RunContext &context) const override;
  void finish(RunContext &context, const double *, std::size_t) const override { run(context); }
  const std::string &text() const { return text_; }

private:
  std::string text_;
};

} // namespace vortiq
