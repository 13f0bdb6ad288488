#include "timeline/acquisition_labels.hpp"

#include <limits>
#include <stdexcept>

namespace vortiq {
namespace {

constexpr std::array<std::string_view, label_count> names = {
    "LIN", "PAR", "SLC", "SEG", "REP", "AVG",   "SET", "ECO",   "PHS",   "ACQ",   "TRID", "NAV",
    "REV", "SMS", "REF", "IMA", "OFF", "NOISE", "PMC", "NOROT", "NOPOS", "NOSCL", "ONCE"};

constexpr std::size_t first_flag = static_cast<std::size_t>(Label::NAV);

std::size_t index_of(Label label) { return static_cast<std::size_t>(label); }

} // namespace

std::string_view label_name(Label label) { return names[index_of(label)]; }

std::optional<Label> label_named(std::string_view name) {
  if (name == "NOSLC")
    return Label::NOSCL;
  for (std::size_t i = 0; i < label_count; ++i)
    if (names[i] == name)
      return static_cast<Label>(i);
  return std::nullopt;
}

std::string label_names() {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty())
      text += ", ";
    text += name;
  }
  return text;
}

bool is_flag(Label label) { return index_of(label) >= first_flag; }

std::optional<std::string> directive_fault(const LabelDirective &d) {
  const std::string name(label_name(d.label));
  if (!is_flag(d.label))
    return std::nullopt;
  if (d.increment)
    return "the flag " + name + " cannot be incremented, only set";
  if (d.label != Label::ONCE && d.value != 0 && d.value != 1)
    return "the flag " + name + " is set to " + std::to_string(d.value) + ": flags take 0 or 1";
  return std::nullopt;
}

void LabelCounter::apply(std::span<const LabelDirective> directives) {
  AcquisitionLabels next = state_;
  for (const bool increments : {false, true})
    for (const LabelDirective &d : directives) {
      if (d.increment != increments)
        continue;
      if (const auto fault = directive_fault(d))
        throw std::runtime_error(*fault);
      std::int64_t value = d.value;
      if (d.increment) {
        value += next.value(d.label);
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max())
          throw std::runtime_error("the counter " + std::string(label_name(d.label)) +
                                   " leaves the 32-bit range (" + std::to_string(value) + ")");
      }
      next.values[index_of(d.label)] = static_cast<std::int32_t>(value);
      next.named |= 1u << index_of(d.label);
    }
  state_ = std::move(next);
}

AcquisitionLabels LabelCounter::window(std::vector<LabelDirective> said) const {
  AcquisitionLabels labels = state_;
  labels.said = std::move(said);
  return labels;
}

} // namespace vortiq
