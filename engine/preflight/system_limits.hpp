#pragma once
// The gradient system a sequence is meant for, as `set system` gives it: the limits a scanner
// holds its gradients to. Nothing is enforced; the preflight check reports what exceeds them.

#include <optional>

namespace vortiq {

struct SystemLimits {
  std::optional<double> max_gradient; // mT/m, per physical axis
  std::optional<double> max_slew;     // T/m/s, per physical axis

  bool any() const { return max_gradient || max_slew; }
};

} // namespace vortiq
