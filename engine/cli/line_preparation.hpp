#pragma once
// What happens to every input line before the command loop reads it: read it, trim it, cut the
// comment, refresh the built-in variables and expand ${NAME} references. Every reader of
// command files (the program and the Python package) goes through these.

#include "timeline/compiled_sequence.hpp"

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

namespace vortiq {

// Ordered by byte-wise comparison of the names.
using Variables = std::map<std::string, std::string>;

// The line up to the first "#" outside every quoted stretch. A double quote opens a stretch;
// inside one, the next double quote not directly preceded by a backslash closes it.
std::string cut_comment(std::string_view line);

// Writes SEQUENCE_FILE_NAME, SEQUENCE_NAME, SERIAL_ID, TIME, DATE and AUTHOR (in that order)
// for the given sequence (null: none selected), serial number and clock reading.
void assign_builtin_variables(Variables &variables, const CompiledSequence *sequence,
                              std::int32_t serial_id, std::time_t now);

// Replaces ${NAME} references by the variables' values until none that names a variable is
// left; each round replaces every occurrence of the first defined reference and starts over,
// so values may refer to other variables. References to undefined names (and "${}") stay as
// they are. Throws when the expansion would not end (a value refers to itself).
void expand_references(std::string &line, const Variables &variables);

// Reads the next line, without its line feed; a last line without a line feed counts too (dropping
// it would silently skip a final command). False at the end of input.
bool read_line(std::istream &in, std::string &line);

// Throws "Line N holds a NUL byte: no command accepts one." for a line that holds one: a path
// handed to the system stops at it, so "a\0b" would silently name "a".
void refuse_nul_byte(const std::string &line, std::int32_t line_number);

// The whole preparation of one line, in place.
void prepare_line(std::string &line, Variables &variables, const CompiledSequence *sequence,
                  std::int32_t serial_id);

} // namespace vortiq
