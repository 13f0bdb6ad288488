#include "cli/options.hpp"

namespace vortiq {

std::string version_text() { return "vortiq " VORTIQ_VERSION "\n"; }

std::string usage_text() {
  return "usage: vortiq [--progress | --no-progress] [FILE...]\n"
         "\n"
         "Runs MRI simulations from commands: one per line, read from the FILEs in turn (as if\n"
         "concatenated) or from standard input when no FILE is given. The commands (set, add,\n"
         "clear, show, start, save, var, system, version, quit) are described in\n"
         "docs/commands.md.\n"
         "\n"
         "options:\n"
         "  --progress     draw a progress line on standard error during start\n"
         "  --no-progress  never draw it (default: only when standard error is a terminal)\n"
         "  --help         show this text and exit\n"
         "  --version      show the version and exit\n"
         "  --             the words after it are FILEs, even if they begin with -\n"
         "\n"
         "exit status: 0 after quit or the end of input, 1 after an error or a failed run,\n"
         "2 for a usage error, 130 / 143 after a run stopped by SIGINT / SIGTERM.\n";
}

ParsedArguments parse_arguments(const std::vector<std::string> &arguments) {
  Options options;
  bool files_only = false;
  for (const std::string &argument : arguments) {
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
    } else {
      return {
          std::nullopt,
          "vortiq: unknown option \"" + argument + "\"\n" +
              "usage: vortiq [--progress | --no-progress] [FILE...]; vortiq --help tells more\n",
          2};
    }
  }
  return {options, "", 0};
}

} // namespace vortiq
