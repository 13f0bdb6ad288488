#include "cli/serial_number.hpp"

#include "common/trim.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <regex>
#include <string>

namespace vortiq {

namespace {
constexpr const char *serial_file_name = "vortiq.ini";
}

std::int32_t parse_serial_number(std::istream &text, std::int32_t current) {
  static const std::regex pattern(R"(serial_id\s*=\s*(\d+))");
  std::string line;
  std::smatch match;
  while (std::getline(text, line)) {
    line = trim(line);
    if (!std::regex_match(line, match, pattern))
      continue;
    std::int32_t value = 0;
    const std::string digits = match[1].str();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size())
      current = value;
  }
  return current;
}

std::int32_t read_serial_number() {
  std::ifstream file(serial_file_name);
  return file ? parse_serial_number(file, 0) : 0;
}

void write_serial_number(std::int32_t serial_id) {
  std::ofstream file(serial_file_name, std::ios::trunc);
  if (file)
    file << "serial_id = " << serial_id;
}

std::int32_t next_serial_number(std::int32_t serial_id) {
  return serial_id == std::numeric_limits<std::int32_t>::max() ? 0 : serial_id + 1;
}

} // namespace vortiq
