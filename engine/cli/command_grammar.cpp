#include "cli/command_grammar.hpp"

#include <charconv>

namespace vortiq {
namespace {

// The patterns exactly as the command language defines them (ECMAScript, case-sensitive).
const char *const map_regex =
    R"re("(.*)"((?:\s+(?:factor\s*=\s*[+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?)re"
    R"re(|offset\s*=\s*[+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?)re"
    R"re(|order\s*=\s*(?:zxy|zyx|yzx|yxz|xzy|xyz))re"
    R"re(|dtype\s*=\s*(?:u?int(?:8|16|32|64)|float(?:32|64)|complex(?:64|128))))*))re";
const char *const factor_regex = R"re(factor\s*=\s*([+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?))re";
const char *const offset_regex = R"re(offset\s*=\s*([+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?))re";
const char *const order_regex = R"re(order\s*=\s*(zyx|zxy|yzx|yxz|xzy|xyz))re";
const char *const dtype_regex =
    R"re(dtype\s*=\s*(u?int(?:8|16|32|64)|float(?:32|64)|complex(?:64|128)))re";
const char *const quoted_regex = R"re("(.*)")re";
const char *const variable_regex = R"re((\w+)\s+"(.*)")re";

// Group 1 of the first occurrence of `pattern` in `options`, if any.
std::optional<std::string> find_option(const std::string &options, const std::regex &pattern) {
  std::smatch match;
  if (!std::regex_search(options, match, pattern))
    return std::nullopt;
  return match[1].str();
}

// The numbers the option patterns accept, converted independently of the process locale.
double to_double(const std::string &text) {
  const char *begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  double value = 0.0;
  std::from_chars(begin, text.data() + text.size(), value);
  return value;
}

} // namespace

CommandGrammar::CommandGrammar()
    : map_pattern_(map_regex), factor_pattern_(factor_regex), offset_pattern_(offset_regex),
      order_pattern_(order_regex), dtype_pattern_(dtype_regex), quoted_pattern_(quoted_regex),
      variable_pattern_(variable_regex) {}

std::optional<MapFile> CommandGrammar::map_file(const std::string &rest) const {
  std::smatch match;
  if (!std::regex_match(rest, match, map_pattern_))
    return std::nullopt;
  MapFile map;
  map.fileName = match[1].str();
  const std::string options = match[2].str();
  if (auto factor = find_option(options, factor_pattern_))
    map.factor = to_double(*factor);
  if (auto offset = find_option(options, offset_pattern_))
    map.offset = to_double(*offset);
  if (auto order = find_option(options, order_pattern_))
    map.order = axis_order_from_name(*order);
  if (auto dtype = find_option(options, dtype_pattern_)) {
    map.dtype = data_type_from_name(*dtype);
    map.dtype_given = true;
  }
  return map;
}

std::optional<std::string> CommandGrammar::quoted(const std::string &rest) const {
  std::smatch match;
  if (!std::regex_match(rest, match, quoted_pattern_))
    return std::nullopt;
  return match[1].str();
}

std::optional<std::pair<std::string, std::string>>
CommandGrammar::variable(const std::string &rest) const {
  std::smatch match;
  if (!std::regex_match(rest, match, variable_pattern_))
    return std::nullopt;
  return std::pair{match[1].str(), match[2].str()};
}

} // namespace vortiq
