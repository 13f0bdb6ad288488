#include "cli/line_preparation.hpp"

#include "common/trim.hpp"

#include <algorithm>
#include <istream>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace vortiq {
namespace {

// Bounds that stop a self-referring value: a plain cycle never ends, a value holding its own
// reference twice doubles the line every round.
constexpr int max_expansion_rounds = 10000;
constexpr std::size_t max_expanded_length = 1 << 20;
// No prepared line grows beyond this: a variable defined as twice itself, line after line,
// doubles with every line and would take all memory without ever referring to itself.
constexpr std::size_t max_prepared_length = std::size_t{64} << 20;

std::string with_underscores(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

std::string format_local_time(std::time_t now, const char *format) {
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

// Every occurrence of `reference`, scanning left to right and going on after each inserted
// value; built into a new text in one pass, so many occurrences cost no more than one copy.
void replace_all(std::string &line, std::string_view reference, const std::string &value) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = line.find(reference); at != std::string::npos;
       at = line.find(reference, from)) {
    result.append(line, from, at - from).append(value);
    from = at + reference.size();
  }
  result.append(line, from, std::string::npos);
  line = std::move(result);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Reference {
  std::size_t begin, length; // the whole "${NAME}" text
  std::string name;
};

// The leftmost reference ${NAME} (NAME of word characters, possibly empty) at or after `from`.
// Scanned by hand rather than with std::regex, whose recursion depth grows with the text.
std::optional<Reference> find_reference(const std::string &line, std::size_t from) {
  for (std::size_t at = line.find("${", from); at != std::string::npos;
       at = line.find("${", at + 1)) {
    std::size_t end = at + 2;
    while (end < line.size() && is_word_char(line[end]))
      ++end;
    if (end < line.size() && line[end] == '}')
      return Reference{at, end + 1 - at, line.substr(at + 2, end - at - 2)};
  }
  return std::nullopt;
}

// The leftmost reference whose name is a variable.
std::optional<Reference> find_defined_reference(const std::string &line,
                                                const Variables &variables) {
  for (auto ref = find_reference(line, 0); ref; ref = find_reference(line, ref->begin + 1))
    if (variables.count(ref->name))
      return ref;
  return std::nullopt;
}

} // namespace

std::string cut_comment(std::string_view line) {
  bool in_stretch = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!in_stretch)
        in_stretch = true;
      else if (line[i - 1] != '\\')
        in_stretch = false;
    } else if (c == '#' && !in_stretch) {
      return std::string(line.substr(0, i));
    }
  }
  return std::string(line);
}

void assign_builtin_variables(Variables &variables, const CompiledSequence *sequence,
                              std::int32_t serial_id, std::time_t now) {
  variables["SEQUENCE_FILE_NAME"] = sequence ? sequence->file_name : "";
  variables["SEQUENCE_NAME"] = sequence ? with_underscores(sequence->name) : "";
  variables["SERIAL_ID"] = std::to_string(serial_id);
  variables["TIME"] = format_local_time(now, "%H:%M:%S");
  variables["DATE"] = format_local_time(now, "%Y-%m-%d");
  variables["AUTHOR"] = sequence ? with_underscores(sequence->author) : "";
}

namespace {
// Whether expanding `name` comes back to `name` through the references written in the values
// (an iterative walk: a chain of many variables needs no deep recursion). Such a line would
// grow round after round up to the length limit, each round copying the whole line: quadratic
// work before the error, so the cycle is reported at once instead. References that only form
// when values are put together are still caught by the rounds and length limits.
bool refers_to_itself(const std::string &name, const Variables &variables) {
  std::vector<const std::string *> pending{&name};
  std::set<std::string> seen;
  while (!pending.empty()) {
    const auto value = variables.find(*pending.back());
    pending.pop_back();
    if (value == variables.end())
      continue;
    for (auto ref = find_reference(value->second, 0); ref;
         ref = find_reference(value->second, ref->begin + 1)) {
      if (ref->name == name)
        return true;
      if (variables.count(ref->name) && seen.insert(ref->name).second)
        pending.push_back(&variables.find(ref->name)->first);
    }
  }
  return false;
}
} // namespace

void expand_references(std::string &line, const Variables &variables) {
  std::set<std::string> checked;
  for (int round = 0;; ++round) {
    const auto ref = find_defined_reference(line, variables);
    if (!ref)
      return;
    if (round == max_expansion_rounds || line.size() > max_expanded_length ||
        (checked.insert(ref->name).second && refers_to_itself(ref->name, variables)))
      throw std::runtime_error("Variable expansion does not end: \"${" + ref->name +
                               "}\" keeps coming back (a variable refers to itself).");
    const std::string reference = line.substr(ref->begin, ref->length);
    const std::string &value = variables.find(ref->name)->second;
    std::size_t occurrences = 0;
    for (std::size_t at = line.find(reference); at != std::string::npos;
         at = line.find(reference, at + reference.size()))
      ++occurrences;
    if (value.size() > reference.size() &&
        (value.size() - reference.size()) * occurrences > max_prepared_length - line.size())
      throw std::runtime_error("Variable expansion makes the line longer than " +
                               std::to_string(max_prepared_length >> 20) + " MiB: \"${" +
                               ref->name + "}\" holds " + std::to_string(value.size()) + " bytes.");
    replace_all(line, reference, value);
  }
}

bool read_line(std::istream &in, std::string &line) {
  return static_cast<bool>(std::getline(in, line));
}

void refuse_nul_byte(const std::string &line, std::int32_t line_number) {
  if (line.find('\0') != std::string::npos)
    throw std::runtime_error("Line " + std::to_string(line_number) +
                             " holds a NUL byte: no command accepts one.");
}

void prepare_line(std::string &line, Variables &variables, const CompiledSequence *sequence,
                  std::int32_t serial_id) {
  const std::time_t now = std::time(nullptr);
  line = cut_comment(trim(line));
  assign_builtin_variables(variables, sequence, serial_id, now);
  expand_references(line, variables);
}

} // namespace vortiq
