#pragma once
// A Pulseq file (format 1.2 to 1.5) turned into the timeline the solver plays, the same kind of
// compiled sequence a sequence script gives.

#include "timeline/compiled_sequence.hpp"

#include <string>
#include <string_view>

namespace vortiq {

// Whether a sequence path names a Pulseq file rather than a script: it ends in ".seq".
bool is_pulseq_path(std::string_view path);

// Reads and compiles the file; `file_name` of the result is the path as given, `name` the file's
// Name definition or else the file name without folder and extension. Every error names the
// file, the section and the line; nothing is half-built.
CompiledSequence compile_pulseq_sequence(const std::string &path);

// The same from the file's text, `path` naming it.
CompiledSequence compile_pulseq_text(std::string_view text, const std::string &path);

} // namespace vortiq
