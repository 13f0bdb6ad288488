#include "scripting/param.hpp"

#include <stdexcept>

namespace vortiq {

bool table_index(const std::vector<std::string> &names, std::span<const LoopFrame> frames,
                 std::int32_t &index) {
  std::uint32_t digits = 0; // unsigned, so overflow wraps instead of being undefined
  for (const std::string &name : names) {
    const LoopFrame *match = nullptr;
    for (const LoopFrame &frame : frames) {
      if (frame.id == name) {
        match = &frame;
        break;
      }
    }
    if (match == nullptr)
      return false;
    digits = digits * static_cast<std::uint32_t>(match->loop_size) +
             static_cast<std::uint32_t>(match->counter);
  }
  index = static_cast<std::int32_t>(digits);
  return true;
}

std::size_t select_entry(const std::vector<std::string> &names, std::size_t count,
                         std::span<const LoopFrame> frames) {
  std::int32_t index = 0;
  if (!table_index(names, frames, index))
    throw std::runtime_error("tamsel runtime error occurred.");
  if (count == 0)
    throw std::runtime_error(
        "tamsel runtime error occurred. A parametric table has an empty list of values.");
  return table_entry(index, count);
}

} // namespace vortiq
