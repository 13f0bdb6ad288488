#pragma once
// The embedded Python runtime that runs sequence scripts. It starts on the first script, lives
// until the process ends, and keeps one global namespace for every script of the process.

#include "scripting/recorded.hpp"

#include <string>

namespace vortiq {

// Runs the script at `script_path` (relative paths against the current working directory) with
// the script's folder as working directory, restored afterwards also when the script fails.
// Returns the sequence that the last completed `with tamsel.Sequence(...)` statement of this
// process handed over. Throws "tamsel runtime error occurred. Failed to read file:\"<path>\"."
// for an unreadable file, the file-system error when the working directory cannot be read or
// changed, and pybind11's text of the Python error (type, message, "At:" frames) when the script
// raises. Script line numbers in Python's messages are one more than in the file.
const tamsel::Sequence &run_sequence_script(const std::string &script_path);

// Whether any script of this process has completed a sequence's `with` statement.
bool sequence_completed();

} // namespace vortiq
