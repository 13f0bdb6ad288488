#pragma once
// The second line of a syntax error: what in the prepared line did not match, and the form the
// command takes.

#include <string>
#include <string_view>

namespace vortiq {

std::string syntax_hint(std::string_view prepared_line);

} // namespace vortiq
