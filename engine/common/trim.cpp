#include "common/trim.hpp"

namespace vortiq {

std::string trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\v\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos)
    return std::string(text);
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

} // namespace vortiq
