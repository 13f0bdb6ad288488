#pragma once
// The words of one prepared command line, read one at a time, and the syntax error every command
// reports for malformed arguments.

#include "cli/number_words.hpp"
#include "cli/syntax_hint.hpp"
#include "common/trim.hpp"

#include <cstdint>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vortiq {

class Words {
public:
  explicit Words(const std::string &line) : line_(line), stream_(line) {
    stream_.imbue(std::locale::classic());
  }
  std::string next() {
    std::string word;
    stream_ >> word;
    return word;
  }
  // The next word as a number; a missing word reads as 0.
  template <class T> T number() {
    const std::string word = next();
    return word.empty() ? T{} : number_from_word<T>(word);
  }
  // The remainder after the words read so far, trimmed.
  std::string rest() {
    const auto at = stream_.tellg();
    return at < 0 ? std::string() : trim(std::string_view(line_).substr(std::size_t(at)));
  }

private:
  const std::string &line_;
  std::istringstream stream_;
};

// The line number, then on a second line what did not match.
struct SyntaxError : std::runtime_error {
  SyntaxError(std::int32_t line, const std::string &prepared_line)
      : std::runtime_error("Syntax error occurred in line: " + std::to_string(line) + "\n" +
                           syntax_hint(prepared_line)) {}
};

} // namespace vortiq
