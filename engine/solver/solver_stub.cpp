// Placeholder until the solver lands.
#include "solver/solver.hpp"

#include <stdexcept>

namespace vortiq {
struct Solver::Impl {
  std::vector<Signal> signals;
};
Solver::Solver(const Phantom &, std::shared_ptr<const Sequence::Impl>) {
  throw std::runtime_error("The simulation is not built yet.");
}
int Solver::run() { return 0; }
const std::vector<Signal> &Solver::signals() const { return impl_->signals; }
} // namespace vortiq
