#pragma once
// A sequence script turned into the timeline the solver plays.

#include "timeline/compiled_sequence.hpp"

#include <string>

namespace vortiq {

// Runs the script in the embedded runtime and compiles the sequence it completed; `file_name`
// of the result is the path as given. Throws the script's or the compiler's error; nothing is
// half-built.
CompiledSequence compile_script_sequence(const std::string &script_path);

} // namespace vortiq
