#pragma once
// Numbers of the command language, read from one word each. A word that does not read as a
// whole, or whose value does not fit the type, is an error naming the word: reading it as 0
// (and everything after it too, as formatted stream extraction does) would simulate a phantom
// nobody asked for.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vortiq {

// `text` (a part of `word`, or all of it) read as a whole: an optional "+" or "-", then the
// decimal form std::from_chars reads (for reals: digits with an optional point and exponent; no
// hexadecimal, no "inf" or "nan"). Real values are the nearest double; a real whose magnitude
// overflows or underflows the double range does not fit.
template <class T>
requires std::same_as<T, double> || std::same_as<T, std::int32_t> || std::same_as<T, std::uint64_t>
    T number_from_word(std::string_view word, std::string_view text) {
  constexpr bool is_unsigned = std::is_unsigned_v<T>;
  constexpr const char *kind = is_unsigned             ? "a non-negative integer"
                               : std::is_integral_v<T> ? "an integer"
                                                       : "a finite real number";
  constexpr const char *range = is_unsigned             ? "an unsigned 64-bit integer"
                                : std::is_integral_v<T> ? "a signed 32-bit integer"
                                                        : "a 64-bit float";
  std::string quoted(1, '"');
  quoted.append(word).push_back('"');
  const char *begin = text.data(), *end = text.data() + text.size();
  if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
    ++begin;
  T value{};
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error == std::errc::result_out_of_range && stop == end)
    throw std::runtime_error("Number out of range: " + quoted + " does not fit " + range + ".");
  bool finite = true;
  if constexpr (std::is_floating_point_v<T>)
    finite = std::isfinite(value);
  if (error != std::errc() || stop != end || !finite)
    throw std::runtime_error("Malformed number: " + quoted + " is not " + kind + ".");
  return value;
}

template <class T> T number_from_word(std::string_view word) {
  return number_from_word<T>(word, word);
}

} // namespace vortiq
