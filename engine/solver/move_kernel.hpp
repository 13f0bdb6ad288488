#pragma once
// Moves flowing isochromats on (motion/moving_isochromats.hpp) over the span a Bloch kernel has
// just played: the walker puts one after every Bloch kernel of a phantom whose isochromats
// flow, so that the next kernel starts from their positions at its state time.

#include "solver/kernel.hpp"

namespace vortiq {

class MoveKernel final : public Kernel {
public:
  explicit MoveKernel(double span) : span_(span) {}
  void run(RunContext &context) const override;
  void run_chunk(const ChunkContext &chunk, double *scratch) const override;
  // Microseconds the isochromats move.
  double span() const { return span_; }

private:
  double span_;
};

} // namespace vortiq
