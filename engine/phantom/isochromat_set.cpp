// Placeholder until the isochromat set builder lands.
#include "phantom/isochromat_set.hpp"

#include <stdexcept>

namespace vortiq {
IsochromatSet build_isochromat_set(const Phantom &) {
  throw std::runtime_error("The simulation is not built yet.");
}
} // namespace vortiq
