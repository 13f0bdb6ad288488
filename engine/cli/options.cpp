#include "cli/options.hpp"

#include "common/thread_count.hpp"

namespace vortiq {

std::string version_text() { return "vortiq " VORTIQ_VERSION "\n"; }

constexpr const char *usage_line =
    "usage: vortiq [--progress | --no-progress] [--threads N] [--quiet] [FILE...]";

std::string usage_text() {
  return std::string(usage_line) +
         "\n"
         "\n"
         "Runs MRI simulations from commands: one per line, read from the FILEs in turn (as if\n"
         "concatenated) or from standard input when no FILE is given. The commands (set, add,\n"
         "clear, show, start, save, var, system, version, quit) are described in\n"
         "docs/commands.md.\n"
         "\n"
         "options:\n"
         "  --progress     draw a progress line on standard error during start\n"
         "  --no-progress  never draw it (default: only when standard error is a terminal)\n"
         "  --threads N    run the simulations on N threads (default: all cores, or\n"
         "                 OMP_NUM_THREADS where it is set); the signals do not depend on it\n"
         "  --quiet        leave out the sequence's own info lines during start (the start\n"
         "                 and end lines stay), for logs\n"
         "  --help         show this text and exit\n"
         "  --version      show the version and exit\n"
         "  --             the words after it are FILEs, even if they begin with -\n"
         "\n"
         "exit status: 0 after quit or the end of input, 1 after an error or a failed run,\n"
         "2 for a usage error, 130 / 143 after a run stopped by SIGINT / SIGTERM.\n";
}

namespace {

ParsedArguments usage_error(const std::string &message) {
  return {std::nullopt, "vortiq: " + message + "\n" + usage_line + "; vortiq --help tells more\n",
          2};
}

} // namespace

ParsedArguments parse_arguments(const std::vector<std::string> &arguments) {
  Options options;
  bool files_only = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (files_only || argument.empty() || argument[0] != '-' || argument == "-") {
      options.command_files.push_back(argument);
    } else if (argument == "--") {
      files_only = true;
    } else if (argument == "--help" || argument == "-h") {
      return {std::nullopt, usage_text(), 0};
    } else if (argument == "--version") {
      return {std::nullopt, version_text(), 0};
    } else if (argument == "--progress") {
      options.progress = ProgressDisplay::on;
    } else if (argument == "--no-progress") {
      options.progress = ProgressDisplay::off;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--threads" || argument.starts_with("--threads=")) {
      const bool joined = argument != "--threads";
      if (!joined && i + 1 == arguments.size())
        return usage_error("--threads needs a count");
      const std::string &count = joined ? argument.substr(10) : arguments[++i];
      options.threads = thread_count_argument(count);
      if (options.threads == 0)
        return usage_error("--threads needs a positive count, not \"" + count + "\"");
    } else {
      return usage_error("unknown option \"" + argument + "\"");
    }
  }
  return {options, "", 0};
}

} // namespace vortiq
