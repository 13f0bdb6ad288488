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

const AcquisitionLabels &CompiledSequence::label_state(std::size_t window) const {
  static const AcquisitionLabels none;
  return window < labels.size() ? labels[window] : none;
}

const AcquisitionLabels &CompiledSequence::labels_of(const ADEvent &window) const {
  return label_state(window.labels);
}

void order_window_labels(CompiledSequence &sequence) {
  if (sequence.labels.empty())
    return;
  std::vector<AcquisitionLabels> ordered;
  ordered.reserve(sequence.labels.size());
  for (Event &event : sequence.events)
    if (auto *ad = std::get_if<ADEvent>(&event)) {
      const std::uint32_t entry = ad->labels;
      if (entry >= sequence.labels.size())
        throw std::logic_error("an acquisition window has no label entry");
      ad->labels = static_cast<std::uint32_t>(ordered.size());
      ordered.push_back(sequence.labels[entry]); // windows may share an entry
    }
  sequence.labels = std::move(ordered);
}

} // namespace vortiq
