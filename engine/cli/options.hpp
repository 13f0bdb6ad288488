#pragma once
// The program's own command line: help, version, progress display, the runs' threads, quiet
// logs and the command files to read in place of standard input.

#include <optional>
#include <string>
#include <vector>

namespace vortiq {

enum class ProgressDisplay { automatic, on, off };

struct Options {
  std::vector<std::string> command_files; // read in turn, as if concatenated; none: stdin
  ProgressDisplay progress = ProgressDisplay::automatic;
  int threads = 0;    // --threads N; 0: all cores (or OMP_NUM_THREADS where set)
  bool quiet = false; // --quiet: no info lines of the sequence's own
};

// What the arguments ask for: run with options, or print a text and end with a status.
struct ParsedArguments {
  std::optional<Options> run;
  std::string text; // help or version (status 0), or a usage error (status 2)
  int status = 0;
};

ParsedArguments parse_arguments(const std::vector<std::string> &arguments);

// The --help text.
std::string usage_text();
std::string version_text();

} // namespace vortiq
