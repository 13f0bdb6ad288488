#include "cli/command_grammar.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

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
const char *const save_regex =
    R"re("([^"]*)"((?:\s+(?:noise\s*=\s*[+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?)re"
    R"re(|seed\s*=\s*\d+|noise-covariance\s*=\s*"[^"]*"))+))re";
const char *const noise_regex = R"re(noise\s*=\s*([+-]?(?:\d+)(?:\.\d*)?(?:e[+-]?\d+)?))re";
const char *const seed_regex = R"re(seed\s*=\s*(\d+))re";
const char *const covariance_regex = R"re(noise-covariance\s*=\s*"([^"]*)")re";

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
      variable_pattern_(variable_regex), save_pattern_(save_regex), noise_pattern_(noise_regex),
      seed_pattern_(seed_regex), covariance_pattern_(covariance_regex) {}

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

std::optional<CommandGrammar::SaveRequest>
CommandGrammar::save_request(const std::string &rest) const {
  std::smatch match;
  if (!std::regex_match(rest, match, save_pattern_)) {
    auto path = quoted(rest);
    if (!path)
      return std::nullopt;
    return SaveRequest{*path, std::nullopt};
  }
  const std::string options = match[2].str();
  const auto sigma = find_option(options, noise_pattern_);
  if (!sigma) // a seed or covariance without noise is a slip, not a request
    return std::nullopt;
  NoiseOptions noise;
  noise.sigma = to_double(*sigma);
  if (auto seed = find_option(options, seed_pattern_)) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(seed->data(), seed->data() + seed->size(), value);
    if (error != std::errc{})
      return std::nullopt; // beyond 64 bits
    noise.seed = value;
  }
  if (auto covariance = find_option(options, covariance_pattern_))
    noise.covariance_path = *covariance;
  return SaveRequest{match[1].str(), noise};
}

std::optional<std::pair<std::string, std::string>>
CommandGrammar::variable(const std::string &rest) const {
  std::smatch match;
  if (!std::regex_match(rest, match, variable_pattern_))
    return std::nullopt;
  return std::pair{match[1].str(), match[2].str()};
}

} // namespace vortiq
