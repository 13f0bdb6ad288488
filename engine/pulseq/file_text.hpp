#pragma once
// The words of a Pulseq file's lines and the numbers in them, both ways: a line's fields read as
// the format types them (every failure naming the line), and numbers written so that a reader
// that takes integers with %d and floats with %lf reads them exactly.

#include "pulseq/pulseq_file.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::pulseq {

struct Line {
  std::size_t number = 0;
  std::vector<std::string_view> words;
};

struct Section {
  std::string name;
  std::size_t line = 0; // of the [NAME] header
  std::vector<Line> lines;
};

// The sections of a file's text with their record lines; comments and blank lines dropped.
std::vector<Section> split_sections(std::string_view text, const std::string &path);

// Reads the fields of one record line; every failure names the line.
class Fields {
public:
  Fields(const File &file, const Origin &origin, const Line &line)
      : file_(file), origin_(origin), line_(line) {}

  [[noreturn]] void fail(const std::string &what) const;
  void expect_count(std::size_t count, const char *layout) const;

  double number(std::size_t i) const;
  std::int64_t integer(std::size_t i) const;
  // A delay or duration: a number that is not negative.
  double time(std::size_t i) const;
  // Ids are 32-bit and not negative (0 means none where a reference is optional).
  std::int32_t id(std::size_t i) const;
  // Time shapes of gradients may be -1 (oversampled); other references not.
  std::int32_t signed_id(std::size_t i) const;
  std::string_view word(std::size_t i) const { return line_.words[i]; }

  const Origin &origin() const { return origin_; }

private:
  const File &file_;
  const Origin &origin_;
  const Line &line_;
};

// An integer field.
std::string integer_text(std::int64_t value);
// A float field: a whole value (below 2^53 in magnitude) as its digits, any other as the shortest
// text that reads back as the same double; -0 as 0.
std::string number_text(double value);
// Whether a value can be written in an integer field: whole and within 64 bits.
bool is_whole(double value);
// A time in microseconds as seconds, for the rasters of [DEFINITIONS]: the decimal shifted, so
// that 0.1 us reads 1e-07, not 1.0000000000000001e-07.
std::string seconds_text(double us);

} // namespace vortiq::pulseq
