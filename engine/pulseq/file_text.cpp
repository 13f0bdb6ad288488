#include "pulseq/file_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace vortiq::pulseq {

std::string error_text(const std::string &path, const Origin &origin, const std::string &what) {
  std::ostringstream text;
  text << "Invalid Pulseq file:\"" << path << "\"";
  if (!origin.section.empty())
    text << " [" << origin.section << "]";
  if (origin.line > 0)
    text << " line " << origin.line;
  text << ": " << what << ".";
  return text.str();
}

const File::Definition *File::definition(std::string_view key) const {
  for (const Definition &d : definitions)
    if (d.key == key)
      return &d;
  return nullptr;
}

void File::define(const std::string &key, const std::string &value) {
  for (Definition &d : definitions)
    if (d.key == key) {
      d.value = value;
      return;
    }
  Definition added;
  added.key = key;
  added.value = value;
  definitions.push_back(std::move(added));
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i]))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i]))
      ++i;
    if (i > start)
      words.push_back(line.substr(start, i - start));
  }
  return words;
}

} // namespace

std::vector<Section> split_sections(std::string_view text, const std::string &path) {
  std::vector<Section> sections;
  std::size_t number = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const std::vector<std::string_view> words = split_words(raw);
    if (words.empty() || words[0].front() == '#')
      continue;
    if (words[0].front() == '[') {
      if (words.size() != 1 || words[0].back() != ']' || words[0].size() < 3)
        throw std::runtime_error(error_text(
            path, {"", number}, "malformed section header \"" + std::string(raw) + "\""));
      sections.push_back({std::string(words[0].substr(1, words[0].size() - 2)), number, {}});
      continue;
    }
    if (sections.empty())
      throw std::runtime_error(error_text(path, {"", number}, "text before the first section"));
    sections.back().lines.push_back({number, words});
  }
  return sections;
}

void Fields::fail(const std::string &what) const {
  throw std::runtime_error(error_text(file_.path, origin_, what));
}

void Fields::expect_count(std::size_t count, const char *layout) const {
  if (line_.words.size() != count) {
    std::ostringstream what;
    what << "expected " << count << " fields (" << layout << "), found " << line_.words.size();
    fail(what.str());
  }
}

double Fields::number(std::size_t i) const {
  const auto value = scaled_decimal(line_.words[i], 0);
  if (!value)
    fail("field " + std::to_string(i + 1) + " \"" + std::string(line_.words[i]) +
         "\" is not a number");
  return *value;
}

std::int64_t Fields::integer(std::size_t i) const {
  std::int64_t value = 0;
  const std::string_view w = line_.words[i];
  const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
  if (error != std::errc() || end != w.data() + w.size())
    fail("field " + std::to_string(i + 1) + " \"" + std::string(w) + "\" is not an integer");
  return value;
}

double Fields::time(std::size_t i) const {
  const double value = number(i);
  if (value < 0)
    fail("field " + std::to_string(i + 1) + " is a negative time: " + std::string(line_.words[i]));
  return value;
}

std::int32_t Fields::id(std::size_t i) const {
  const std::int64_t value = integer(i);
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max())
    fail("field " + std::to_string(i + 1) + " is not a valid id: " + std::to_string(value));
  return static_cast<std::int32_t>(value);
}

std::int32_t Fields::signed_id(std::size_t i) const {
  const std::int64_t value = integer(i);
  if (value < -1 || value > std::numeric_limits<std::int32_t>::max())
    fail("field " + std::to_string(i + 1) + " is not a valid id: " + std::to_string(value));
  return static_cast<std::int32_t>(value);
}

std::string integer_text(std::int64_t value) { return std::to_string(value); }

bool is_whole(double value) {
  return std::isfinite(value) && value == std::floor(value) && std::abs(value) < 0x1p63;
}

std::string seconds_text(double us) { return number_text(*scaled_decimal(number_text(us), -6)); }

std::string number_text(double value) {
  if (value == 0)
    return "0"; // also -0
  if (is_whole(value) && std::abs(value) < 0x1p53)
    return integer_text(static_cast<std::int64_t>(value));
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

} // namespace vortiq::pulseq
