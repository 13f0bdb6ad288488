#pragma once
// Moves flowing isochromats on (motion/moving_isochromats.hpp) over the span a Bloch kernel has
// just played, and diffusing ones by a random step: the walker puts one after every Bloch kernel
// of a phantom whose isochromats flow, and one at every step of a diffusing phantom's walk, so
// that the next kernel starts from their positions at its state time.

#include "solver/kernel.hpp"

namespace vortiq {

class MoveKernel final : public Kernel {
public:
  explicit MoveKernel(double span, const RandomStep &step = {}) : span_(span), step_(step) {}
  void run(RunContext &context) const override;
  void run_chunk(const ChunkContext &chunk, double *scratch) const override;
  // Microseconds the isochromats move.
  double span() const { return span_; }
  const RandomStep &step() const { return step_; }

private:
  double span_;
  RandomStep step_;
};

} // namespace vortiq
