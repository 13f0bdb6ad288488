#include "cli/command_grammar.hpp"

#include "cli/number_words.hpp"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace vortiq {
namespace {

// The command language's patterns, written for RE2 so that they accept exactly what their
// ECMAScript originals accept on a line of bytes: "\s" there is [\t\n\v\f\r ] (RE2's lacks
// \v) and "." excludes both line feed and carriage return (RE2's only the line feed).
#define WS "[\\t\\n\\v\\f\\r ]"
#define ANY "[^\\n\\r]"
#define NUMBER "[+-]?(?:\\d+)(?:\\.\\d*)?(?:e[+-]?\\d+)?"
#define ORDER "zyx|zxy|yzx|yxz|xzy|xyz"
#define DTYPE "u?int(?:8|16|32|64)|float(?:32|64)|complex(?:64|128)"

const char *const map_regex =
    "\"(" ANY "*)\"((?:" WS "+(?:factor" WS "*=" WS "*" NUMBER "|offset" WS "*=" WS "*" NUMBER
    "|order" WS "*=" WS "*(?:" ORDER ")|dtype" WS "*=" WS "*(?:" DTYPE "))"
    ")*)";
const char *const factor_regex = "(factor" WS "*=" WS "*(" NUMBER "))";
const char *const offset_regex = "(offset" WS "*=" WS "*(" NUMBER "))";
const char *const order_regex = "order" WS "*=" WS "*(" ORDER ")";
const char *const dtype_regex = "dtype" WS "*=" WS "*(" DTYPE ")";
const char *const quoted_regex = "\"(" ANY "*)\"";
const char *const variable_regex = "(\\w+)" WS "+\"(" ANY "*)\"";
const char *const save_regex = "\"([^\"]*)\"((?:" WS "+(?:noise" WS "*=" WS "*" NUMBER "|seed" WS
                               "*=" WS "*\\d+|noise-covariance" WS "*=" WS "*\"[^\"]*\"))+)";
const char *const noise_regex = "(noise" WS "*=" WS "*(" NUMBER "))";
const char *const seed_regex = "seed" WS "*=" WS "*(\\d+)";
const char *const covariance_regex = "noise-covariance" WS "*=" WS "*\"([^\"]*)\"";
// A quote, then what reads as a save option: the path's real closing quote, with a stray quote
// after the options that would otherwise make them part of the path.
const char *const stray_quote_regex = "\"" WS "+(?:noise|seed|noise-covariance)" WS "*=";
#define LIMIT "(?:max-gradient|max-slew)" WS "*=" WS "*[^\\t\\n\\v\\f\\r ]+"
const char *const system_regex = LIMIT "(?:" WS "+" LIMIT ")*";
#undef LIMIT
const char *const max_gradient_regex = "(max-gradient" WS "*=" WS "*([^\\t\\n\\v\\f\\r ]+))";
const char *const max_slew_regex = "(max-slew" WS "*=" WS "*([^\\t\\n\\v\\f\\r ]+))";

const char *const sequence_save_regex =
    "\"([^\"]*)\"" WS "+version" WS "*=" WS "*([^\t\n\v\f\r ]+)";

const char *const motion_regex =
    "\"(" ANY "*)\"(?:" WS "+(period" WS "*=" WS "*([^\\t\\n\\v\\f\\r ]+)))?";

#undef WS
#undef ANY
#undef NUMBER
#undef ORDER
#undef DTYPE

// Bytes, not UTF-8: a path may hold any byte but the line's own terminators. The memory
// budget lets a megabyte argument be matched without the engine giving up on it.
re2::RE2::Options byte_options() {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_max_mem(int64_t{64} << 20);
  return options;
}

// A pattern of this file that does not compile is a build fault; say so at once.
void require_compiled(const re2::RE2 &pattern) {
  if (!pattern.ok())
    throw std::logic_error("Command pattern does not compile: " + pattern.error());
}

// Group 1 of the first occurrence of `pattern` in `options`, if any.
std::optional<std::string> find_option(const std::string &options, const re2::RE2 &pattern) {
  std::string group;
  if (!re2::RE2::PartialMatch(options, pattern, &group))
    return std::nullopt;
  return group;
}

// The factor or offset of the first `word` ("factor=2.5") with its number `digits`.
std::optional<double> find_number_option(const std::string &options, const re2::RE2 &pattern) {
  std::string word, digits;
  if (!re2::RE2::PartialMatch(options, pattern, &word, &digits))
    return std::nullopt;
  return number_from_word<double>(word, digits);
}

} // namespace

CommandGrammar::CommandGrammar()
    : map_pattern_(map_regex, byte_options()), factor_pattern_(factor_regex, byte_options()),
      offset_pattern_(offset_regex, byte_options()), order_pattern_(order_regex, byte_options()),
      dtype_pattern_(dtype_regex, byte_options()), quoted_pattern_(quoted_regex, byte_options()),
      variable_pattern_(variable_regex, byte_options()), save_pattern_(save_regex, byte_options()),
      noise_pattern_(noise_regex, byte_options()), seed_pattern_(seed_regex, byte_options()),
      covariance_pattern_(covariance_regex, byte_options()),
      stray_quote_pattern_(stray_quote_regex, byte_options()),
      system_pattern_(system_regex, byte_options()),
      max_gradient_pattern_(max_gradient_regex, byte_options()),
      max_slew_pattern_(max_slew_regex, byte_options()),
      sequence_save_pattern_(sequence_save_regex, byte_options()),
      motion_pattern_(motion_regex, byte_options()) {
  for (const re2::RE2 *pattern :
       {&map_pattern_, &factor_pattern_, &offset_pattern_, &order_pattern_, &dtype_pattern_,
        &quoted_pattern_, &variable_pattern_, &save_pattern_, &noise_pattern_, &seed_pattern_,
        &covariance_pattern_, &stray_quote_pattern_, &system_pattern_, &max_gradient_pattern_,
        &max_slew_pattern_, &sequence_save_pattern_, &motion_pattern_})
    require_compiled(*pattern);
}

std::optional<MapFile> CommandGrammar::map_file(const std::string &rest) const {
  std::string file_name, options;
  if (!re2::RE2::FullMatch(rest, map_pattern_, &file_name, &options))
    return std::nullopt;
  MapFile map;
  map.fileName = std::move(file_name);
  if (auto factor = find_number_option(options, factor_pattern_))
    map.factor = *factor;
  if (auto offset = find_number_option(options, offset_pattern_))
    map.offset = *offset;
  if (auto order = find_option(options, order_pattern_))
    map.order = axis_order_from_name(*order);
  if (auto dtype = find_option(options, dtype_pattern_)) {
    map.dtype = data_type_from_name(*dtype);
    map.dtype_given = true;
  }
  return map;
}

std::optional<MotionFile> CommandGrammar::motion_file(const std::string &rest) const {
  std::string file_name, word, digits;
  if (!re2::RE2::FullMatch(rest, motion_pattern_, &file_name, &word, &digits))
    return std::nullopt;
  MotionFile motion{std::move(file_name), std::nullopt};
  if (!word.empty()) // checked against the table when the file is read
    motion.period_ms = number_from_word<double>(word, digits);
  return motion;
}

std::optional<std::string> CommandGrammar::quoted(const std::string &rest) const {
  std::string text;
  if (!re2::RE2::FullMatch(rest, quoted_pattern_, &text))
    return std::nullopt;
  return text;
}

std::optional<CommandGrammar::SaveRequest>
CommandGrammar::save_request(const std::string &rest) const {
  std::string path, options;
  if (!re2::RE2::FullMatch(rest, save_pattern_, &path, &options)) {
    auto quoted_path = quoted(rest);
    if (!quoted_path || re2::RE2::PartialMatch(*quoted_path, stray_quote_pattern_))
      return std::nullopt;
    return SaveRequest{*quoted_path, std::nullopt};
  }
  const auto sigma = find_number_option(options, noise_pattern_);
  if (!sigma) // a seed or covariance without noise is a slip, not a request
    return std::nullopt;
  NoiseOptions noise;
  noise.sigma = *sigma;
  if (auto seed = find_option(options, seed_pattern_)) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(seed->data(), seed->data() + seed->size(), value);
    if (error != std::errc{})
      return std::nullopt; // beyond 64 bits
    noise.seed = value;
  }
  if (auto covariance = find_option(options, covariance_pattern_))
    noise.covariance_path = *covariance;
  return SaveRequest{std::move(path), noise};
}

std::optional<CommandGrammar::SequenceSave>
CommandGrammar::sequence_save(const std::string &rest) const {
  std::string path, version;
  if (!re2::RE2::FullMatch(rest, sequence_save_pattern_, &path, &version)) {
    auto quoted_path = quoted(rest);
    if (!quoted_path)
      return std::nullopt;
    return SequenceSave{std::move(*quoted_path), std::nullopt};
  }
  if (version != "1.4" && version != "1.5")
    throw std::runtime_error("Invalid Pulseq version \"" + version +
                             "\": save sequence writes version=1.4 or version=1.5.");
  return SequenceSave{std::move(path), version == "1.4" ? 4 : 5};
}

std::optional<SystemLimits> CommandGrammar::system_limits(const std::string &rest) const {
  if (!re2::RE2::FullMatch(rest, system_pattern_))
    return std::nullopt;
  const auto limit = [&rest](const re2::RE2 &pattern, const char *unit) -> std::optional<double> {
    std::string word, digits;
    if (!re2::RE2::PartialMatch(rest, pattern, &word, &digits))
      return std::nullopt;
    const double value = number_from_word<double>(word, digits);
    if (!(value > 0.0))
      throw std::runtime_error("Invalid system limit \"" + word +
                               "\": a limit is a positive number of " + unit + ".");
    return value;
  };
  return SystemLimits{limit(max_gradient_pattern_, "mT/m"), limit(max_slew_pattern_, "T/m/s")};
}

std::optional<std::pair<std::string, std::string>>
CommandGrammar::variable(const std::string &rest) const {
  std::string name, value;
  if (!re2::RE2::FullMatch(rest, variable_pattern_, &name, &value))
    return std::nullopt;
  return std::pair{std::move(name), std::move(value)};
}

} // namespace vortiq
