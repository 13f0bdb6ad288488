#pragma once
#include <string>
#include <string_view>

namespace vortiq {

// Removes space, tab, carriage return, vertical tab and line feed at both ends. A text made
// only of these characters (or an empty text) is returned unchanged.
std::string trim(std::string_view text);

} // namespace vortiq
