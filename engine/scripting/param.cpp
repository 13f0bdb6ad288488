#include "scripting/param.hpp"

#include <algorithm>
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

namespace {

// The first name of `names` that no frame has.
const std::string &unknown_name(const std::vector<std::string> &names,
                                std::span<const LoopFrame> frames) {
  for (const std::string &name : names)
    if (std::none_of(frames.begin(), frames.end(),
                     [&](const LoopFrame &frame) { return frame.id == name; }))
      return name;
  return names.front(); // not reached: table_index found one
}

[[noreturn]] void reject_unknown_loop(const std::vector<std::string> &names,
                                      std::span<const LoopFrame> frames,
                                      const std::string &origin) {
  std::string around;
  for (const LoopFrame &frame : frames)
    around += (around.empty() ? "\"" : ", \"") + std::string(frame.id) + "\"";
  throw std::runtime_error("tamsel runtime error occurred. The table " +
                           (origin.empty() ? std::string() : "recorded at " + origin + ", ") +
                           "names the loop \"" + unknown_name(names, frames) +
                           "\", but no loop around this placement has that id (the loops "
                           "around it: " +
                           around + ").");
}

} // namespace

std::size_t select_entry(const std::vector<std::string> &names, std::size_t count,
                         std::span<const LoopFrame> frames, const std::string &origin) {
  std::int32_t index = 0;
  if (!table_index(names, frames, index))
    reject_unknown_loop(names, frames, origin);
  if (count == 0)
    throw std::runtime_error(
        "tamsel runtime error occurred. A parametric table has an empty list of values.");
  return table_entry(index, count);
}

} // namespace vortiq
