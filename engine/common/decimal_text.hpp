#pragma once
// Numbers from the decimal text of input files, converted so that each is rounded once.

#include <optional>
#include <string_view>

namespace vortiq {

// A decimal number from its text times 10^power, rounded once (so "1e-05" seconds is exactly
// 10 us). Returns nothing for a text that is not a complete finite number.
std::optional<double> scaled_decimal(std::string_view text, int power);

} // namespace vortiq
