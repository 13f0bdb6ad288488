// Placeholder until signal saving lands.
#include "cli/signal_saving.hpp"

namespace vortiq {
void save_complex(const std::vector<Signal> &, const std::string &) {}
} // namespace vortiq
