#include "cli/syntax_hint.hpp"

#include "phantom/phantom.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <vector>

namespace vortiq {
namespace {

constexpr std::array<std::string_view, 11> commands = {
    "set", "add", "clear", "show", "check", "start", "save", "var", "system", "version", "quit"};
constexpr std::array<std::string_view, 25> set_keys = {"dim",
                                                       "subvoxel-dim",
                                                       "actual-dim",
                                                       "pd",
                                                       "t1",
                                                       "t2",
                                                       "t2star",
                                                       "b0",
                                                       "gx",
                                                       "gy",
                                                       "gz",
                                                       "b1+",
                                                       "b1-",
                                                       "vx",
                                                       "vy",
                                                       "vz",
                                                       "motion",
                                                       "diffusion",
                                                       "diffusion-tensor",
                                                       "seed",
                                                       "sequence",
                                                       "isochromats-per-voxel",
                                                       "system",
                                                       "intravoxel-samples-per-turn",
                                                       "intravoxel-max-points"};
constexpr std::array<std::string_view, 15> map_keys = {
    "pd", "t1", "t2",        "t2star",          "b0", "gx", "gy", "gz", "b1+", "b1-", "vx",
    "vy", "vz", "diffusion", "diffusion-tensor"};

template <class Names> std::string listed(const Names &names) {
  std::string text;
  for (const auto &name : names)
    text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

template <class Names> bool contains(const Names &names, std::string_view word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

std::vector<std::string> data_type_names() {
  std::vector<std::string> names;
  for (int t = 0; t <= static_cast<int>(DataType::complex128); ++t)
    names.emplace_back(name_of(static_cast<DataType>(t)));
  return names;
}

std::vector<std::string> axis_order_names() {
  std::vector<std::string> names;
  for (int t = 0; t <= static_cast<int>(AxisOrder::xyz); ++t)
    names.emplace_back(name_of(static_cast<AxisOrder>(t)));
  return names;
}

// An option whose value is not one of the known names, as `Unknown dtype "<value>" ...`; empty
// when every dtype= and order= names a known value. A plain scan: a line may be megabytes long.
std::string unknown_option_value(const std::string &rest) {
  const auto space = [&](std::size_t i) {
    return i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]));
  };
  for (std::string_view key : {"dtype", "order"}) {
    for (std::size_t at = rest.find(key); at != std::string::npos; at = rest.find(key, at + 1)) {
      if (at > 0 && !space(at - 1))
        continue;
      std::size_t i = at + key.size();
      while (space(i))
        ++i;
      if (i >= rest.size() || rest[i] != '=')
        continue;
      ++i;
      while (space(i))
        ++i;
      std::size_t end = i;
      while (end < rest.size() && !space(end) && rest[end] != '"')
        ++end;
      const std::string value = rest.substr(i, end - i);
      const auto known = key == "dtype" ? data_type_names() : axis_order_names();
      if (!contains(known, value))
        return "Unknown " + std::string(key) + " \"" + value + "\"; the known " +
               (key == "dtype" ? "types" : "orders") + " are: " + listed(known) + ".";
    }
  }
  return "";
}

// After the file name's closing quote: an option glued to the quote, or one of an unknown name.
std::string option_problem(const std::string &rest) {
  const std::size_t first = rest.find('"'), last = rest.rfind('"');
  if (first == std::string::npos || first == last)
    return "";
  const std::string after = rest.substr(last + 1);
  if (!after.empty() && !std::isspace(static_cast<unsigned char>(after[0])))
    return "An option needs white space before it, as in: \"file\" factor=2.";
  std::istringstream words(after);
  for (std::string word; words >> word;) {
    const std::string name = word.substr(0, word.find('='));
    const bool known = name == "factor" || name == "offset" || name == "order" || name == "dtype";
    const bool is_name = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0]));
    if (is_name && !known)
      return "Unknown option \"" + word +
             "\"; the options are factor=, offset=, order= and "
             "dtype=, each after white space.";
  }
  return "";
}

// save complex with options and more double quotes than its path (and covariance file) take: a
// quote inside one of them, or a stray one after the options.
bool stray_save_quote(const std::string &rest) {
  const auto quotes = std::count(rest.begin(), rest.end(), '"');
  bool options = false;
  for (std::size_t at = rest.find('"'); at != std::string::npos; at = rest.find('"', at + 1)) {
    std::size_t i = at + 1;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i])))
      ++i;
    const std::string_view after = std::string_view(rest).substr(i);
    options = options || (i > at + 1 && (after.starts_with("noise") || after.starts_with("seed")));
  }
  const bool covariance = rest.find("noise-covariance") != std::string::npos;
  return options && quotes > (covariance ? 4 : 2);
}

std::string map_form(const std::string &command) {
  return command +
         " needs the file name in double quotes, then options as name=value after white space: " +
         command + " \"file\" factor=1 offset=0 order=zyx dtype=float32.";
}

std::string map_hint(const std::string &command, const std::string &rest) {
  if (const std::string value = unknown_option_value(rest); !value.empty())
    return value;
  if (const std::string option = option_problem(rest); !option.empty())
    return option;
  return map_form(command);
}

} // namespace

std::string syntax_hint(std::string_view prepared_line) {
  std::istringstream words{std::string(prepared_line)};
  std::string first, second;
  words >> first >> second;
  std::string rest;
  std::getline(words, rest);

  if (first.empty())
    return "A blank or comment-only line is not a command; a note goes after a command, as in: "
           "show # my note";
  if (!contains(commands, first)) {
    std::string lower = first;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (contains(commands, lower))
      return "Unknown command \"" + first + "\": commands are written in lower case (\"" + lower +
             "\").";
    return "Unknown command \"" + first + "\"; the commands are: " + listed(commands) + ".";
  }
  if (first == "set") {
    if (!contains(set_keys, second))
      return "Unknown key \"" + second + "\" after set; the keys are: " + listed(set_keys) + ".";
    if (second == "sequence")
      return "set sequence needs the script's path in double quotes: set sequence \"script.py\".";
    if (second == "motion")
      return "set motion needs the table's path in double quotes, optionally followed by the "
             "period in ms after which it repeats: set motion \"trajectory.txt\" period=1000.";
    if (second == "system")
      return "set system takes max-gradient= (mT/m) and max-slew= (T/m/s), either or both: set "
             "system max-gradient=40 max-slew=150.";
    if (contains(map_keys, second))
      return map_hint("set " + second, rest);
  }
  if (first == "add") {
    if (second != "b1-")
      return "add takes only b1-: add b1- \"file\", with the options of set b1-.";
    return map_hint("add b1-", rest);
  }
  if (first == "save") {
    if (second == "complex" && stray_save_quote(rest))
      return "With options, the path and the noise-covariance file are each the text between "
             "their own two double quotes and hold none: save complex \"path\" noise=0.01 "
             "noise-covariance=\"c.raw\".";
    if (second == "complex")
      return "save complex needs the path in double quotes, then optionally noise=SIGMA seed=S "
             "noise-covariance=\"file\": save complex \"path\" noise=0.01 seed=1.";
    if (second == "sequence")
      return "save sequence needs the path in double quotes: save sequence \"file.seq\".";
    return "save takes complex or sequence: save complex \"path\", save sequence \"file.seq\".";
  }
  if (first == "var")
    return "var needs a name and a value in double quotes: var NAME \"value\".";
  return "The line does not have the form of a " + first + " command.";
}

} // namespace vortiq
