#pragma once
// A kernel is one immutable step of a simulation, made on the timeline walker's thread and
// applied by the run loop to what the run context shows it.

#include "common/signal.hpp"
#include "solver/kernel_views.hpp"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace vortiq {

struct KernelPath;

// What a kernel may touch while it runs: the isochromat arrays, the receive channels, the
// signals it appends to, the build of the kernel bodies, the stream the command loop writes its
// "info" lines to, and the stop flag.
struct RunContext {
  IsochromatView iso;
  std::span<const ReceiveView> channels;
  std::vector<Signal> &signals;
  const KernelPath &path;
  std::ostream &out;
  StopView stop;
};

class Kernel {
public:
  virtual ~Kernel() = default;
  virtual void run(RunContext &context) const = 0;
  // Samples it plays per isochromat (RF or acquisition samples; 0 for a progress line).
  virtual std::uint64_t samples_played() const { return 0; }

  // Timeline time at which the kernel's work ends, set by the walker; drives the progress.
  double end_time = 0;
};

// A progress line: "info " and its text.
class InfoKernel final : public Kernel {
public:
  explicit InfoKernel(std::string text) : text_(std::move(text)) {}
  void run(RunContext &context) const override;
  const std::string &text() const { return text_; }

private:
  std::string text_;
};

} // namespace vortiq
