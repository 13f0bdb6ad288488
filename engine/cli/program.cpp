#include "cli/program.hpp"

#include "cli/cli.hpp"
#include "cli/command_input.hpp"
#include "cli/options.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace vortiq {

int run_program(const std::vector<std::string> &arguments, std::shared_ptr<ProcessGroup> group) {
  const bool leads = group->leads();
  // Every process parses the same arguments and so takes the same way.
  const ParsedArguments parsed = parse_arguments(arguments);
  if (!parsed.run) {
    if (leads)
      (parsed.status == 0 ? std::cout : std::cerr) << parsed.text << std::flush;
    return parsed.status;
  }
  const Options &options = *parsed.run;
  const bool draw_progress = leads && (options.progress == ProgressDisplay::automatic
                                           ? isatty(STDERR_FILENO) == 1
                                           : options.progress == ProgressDisplay::on);
  // The command files are opened before any command runs; a missing one ends every process.
  std::optional<CommandInput> files;
  std::optional<LoopEnd> failed;
  if (leads && !options.command_files.empty()) {
    try {
      files.emplace(options.command_files);
    } catch (const std::exception &e) {
      failed = LoopEnd{1, e.what()};
    }
  }
  if (const std::optional<LoopEnd> end = group->agree(failed)) {
    if (leads && end->message)
      std::cerr << *end->message << '\n';
    return end->status;
  }
  if (!leads) {
    std::istringstream no_input;
    std::ostream silent(nullptr); // a stream without a buffer writes nowhere
    return CLI(no_input, silent, silent, {.threads = options.threads}, std::move(group)).run();
  }
  std::istream file_input(files ? &*files : nullptr);
  return CLI(files ? file_input : std::cin, std::cout, std::cerr,
             {.draw_progress = draw_progress, .threads = options.threads, .quiet = options.quiet},
             std::move(group))
      .run();
}

} // namespace vortiq
