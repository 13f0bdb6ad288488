#include "common/decimal_text.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace vortiq {

std::optional<double> scaled_decimal(std::string_view text, int power) {
  // Shift the decimal exponent in the text, then convert once: the result is the exact decimal
  // value rounded to the nearest double.
  std::string shifted(text);
  const std::size_t e = shifted.find_first_of("eE");
  long exponent = 0;
  if (e != std::string::npos) {
    const std::string_view digits = std::string_view(shifted).substr(e + 1);
    const char *begin = digits.data() + (!digits.empty() && digits[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, digits.data() + digits.size(), exponent);
    if (error != std::errc() || end != digits.data() + digits.size() || begin == end)
      return std::nullopt;
    shifted.resize(e);
  }
  shifted.push_back('e'); // appended apart: GCC 12 warns (-Wrestrict) on "e" + string
  shifted += std::to_string(exponent + power);
  const char *begin = shifted.data() + (!shifted.empty() && shifted[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, error] = std::from_chars(begin, shifted.data() + shifted.size(), value);
  if (error != std::errc() || end != shifted.data() + shifted.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

} // namespace vortiq
