#include "cli/cli.hpp"
#include "cli/command_input.hpp"
#include "cli/options.hpp"

#include <exception>
#include <iostream>
#include <optional>
#include <unistd.h>

// The configuration is the command stream and "vortiq.ini"; the arguments only choose where
// the commands come from and whether a progress line is drawn.
int main(int argc, char **argv) {
  const vortiq::ParsedArguments parsed =
      vortiq::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.run) {
    (parsed.status == 0 ? std::cout : std::cerr) << parsed.text << std::flush;
    return parsed.status;
  }
  const vortiq::Options &options = *parsed.run;
  const bool draw_progress = options.progress == vortiq::ProgressDisplay::automatic
                                 ? isatty(STDERR_FILENO) == 1
                                 : options.progress == vortiq::ProgressDisplay::on;
  if (options.command_files.empty())
    return vortiq::CLI(std::cin, std::cout, std::cerr, {.draw_progress = draw_progress}).run();
  std::optional<vortiq::CommandInput> files;
  try {
    files.emplace(options.command_files);
  } catch (const std::exception &e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  std::istream in(&*files);
  return vortiq::CLI(in, std::cout, std::cerr, {.draw_progress = draw_progress}).run();
}
