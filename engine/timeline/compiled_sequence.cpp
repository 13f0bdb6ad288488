#include "timeline/compiled_sequence.hpp"

#include <stdexcept>

namespace vortiq {

const GradAxis &CompiledSequence::gradient_axis(std::string_view id) const {
  const auto it = gradients.find(id);
  if (it == gradients.end())
    throw std::runtime_error("Error: No such gradient id: \"" + std::string(id) + "\".");
  return it->second;
}

std::uint64_t CompiledSequence::acquisition_samples() const {
  std::uint64_t total = 0;
  for (const Event &event : events)
    if (const auto *ad = std::get_if<ADEvent>(&event); ad != nullptr && ad->points > 0)
      total += static_cast<std::uint64_t>(ad->points);
  return total;
}

} // namespace vortiq
