#include "motion/motion_file.hpp"

#include "common/decimal_text.hpp"
#include "common/digest.hpp"
#include "common/physical_constants.hpp"
#include "common/regular_file.hpp"

#include <charconv>
#include <stdexcept>
#include <vector>

namespace vortiq {

namespace {

constexpr std::size_t columns = 7;
const char *const column_names[columns] = {"time",
                                           "translation x",
                                           "translation y",
                                           "translation z",
                                           "rotation about x",
                                           "rotation about y",
                                           "rotation about z"};

std::string error_text(const std::string &path, std::size_t line, const std::string &what) {
  return "Invalid motion file:\"" + path + "\"" +
         (line > 0 ? " line " + std::to_string(line) : "") + ": " + what + ".";
}

// The blank-separated words of a line, without what follows a '#'.
std::vector<std::string_view> words_of(std::string_view line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string_view> words;
  const std::string_view blanks = " \t\r\v\f";
  std::size_t at = line.find_first_not_of(blanks);
  while (at != std::string_view::npos) {
    const std::size_t end = std::min(line.find_first_of(blanks, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = line.find_first_not_of(blanks, end);
  }
  return words;
}

// Whether a word reads as a number at all, finite or not ("nan", "inf", "1e999").
bool reads_as_number(std::string_view word) {
  double value = 0;
  const char *begin = word.data() + (!word.empty() && word[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(begin, word.data() + word.size(), value);
  return end == word.data() + word.size() && begin != end &&
         (error == std::errc() || error == std::errc::result_out_of_range);
}

class Reader {
public:
  explicit Reader(const std::string &path) : path_(path) {}

  // Rows and the line each came from.
  void line(std::string_view text, std::size_t number) {
    const std::vector<std::string_view> words = words_of(text);
    if (words.empty())
      return;
    const bool first = !seen_row_;
    seen_row_ = true;
    if (first && words.size() == 3 && all_zero(words))
      return; // the other simulator's leading line
    if (words.size() != columns)
      fail(number, "expected " + std::to_string(columns) +
                       " numbers (time in ms, translation x y z in mm, rotation about x y z in "
                       "degrees), found " +
                       std::to_string(words.size()));
    MotionRow row;
    row.time = number_in(words[0], 3, 0, number);
    for (int a = 0; a < 3; ++a) {
      row.translation[a] = number_in(words[1 + a], 0, 1 + a, number);
      row.rotation[a] = number_in(words[4 + a], 0, 4 + a, number) * (pi / 180.0);
    }
    rows_.push_back(row);
    lines_.push_back(number);
  }

  RigidMotion finish(std::optional<double> period) {
    if (const auto problem = motion_problem(rows_, period))
      fail(problem->row ? lines_[*problem->row] : 0, problem->text);
    return RigidMotion(std::move(rows_), period);
  }

private:
  static bool all_zero(const std::vector<std::string_view> &words) {
    for (const std::string_view w : words) {
      const auto value = scaled_decimal(w, 0);
      if (!value || *value != 0)
        return false;
    }
    return true;
  }

  // The word of `column` times 10^power; a word that is no number, or no finite one, is refused.
  double number_in(std::string_view word, int power, std::size_t column, std::size_t line) {
    if (const auto value = scaled_decimal(word, power))
      return *value;
    const std::string name = column_names[column];
    if (reads_as_number(word))
      fail(line, "the " + name + " is not finite (" + std::string(word) + ")");
    std::string quoted(1, '"');
    quoted.append(word).push_back('"');
    fail(line,
         quoted + " is not a number (column " + std::to_string(column + 1) + ", the " + name + ")");
  }

  [[noreturn]] void fail(std::size_t line, const std::string &what) const {
    throw std::runtime_error(error_text(path_, line, what));
  }

  const std::string &path_;
  std::vector<MotionRow> rows_;
  std::vector<std::size_t> lines_;
  bool seen_row_ = false;
};

} // namespace

RigidMotion parse_motion_text(std::string_view text, const std::string &path,
                              std::optional<double> period) {
  Reader reader(path);
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    reader.line(text.substr(0, end), ++number);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return reader.finish(period);
}

RigidMotion read_motion_file(const std::string &path, std::optional<double> period,
                             std::uint64_t *digest) {
  const std::string text = read_whole_file(path);
  if (digest)
    *digest = digest_of(text);
  return parse_motion_text(text, path, period);
}

} // namespace vortiq
