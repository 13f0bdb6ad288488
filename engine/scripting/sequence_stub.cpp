// Placeholder until sequence scripting lands.
#include "scripting/sequence.hpp"

#include <stdexcept>

namespace vortiq {
Sequence::Impl::Impl(std::string) {
  throw std::runtime_error("Sequence scripting is not built yet.");
}
const GradAxis &Sequence::Impl::gradient_axis(std::string_view id) const {
  auto it = gradients.find(id);
  if (it == gradients.end())
    throw std::runtime_error("Error: No such gradient id: \"" + std::string(id) + "\".");
  return it->second;
}
} // namespace vortiq
