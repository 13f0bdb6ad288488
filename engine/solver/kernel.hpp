#pragma once
// A kernel is one immutable step of a simulation, made on the interpreter thread and applied
// to the solver's state by the run loop.

#include "solver/solver.hpp"

#include <string>

namespace vortiq {

class Kernel {
public:
  virtual ~Kernel() = default;
  virtual void run(Solver::Impl &solver) const = 0;
};

// A progress line: "info " and its text on standard output.
class InfoKernel final : public Kernel {
public:
  explicit InfoKernel(std::string text) : text_(std::move(text)) {}
  void run(Solver::Impl &solver) const override;
  const std::string &text() const { return text_; }

private:
  std::string text_;
};

} // namespace vortiq
