#include "cli/program.hpp"
#include "start/program_entry.hpp"

// The configuration is the command stream and "vortiq.ini"; the arguments only choose where
// the commands come from and whether a progress line is drawn.
int vortiq_program_main(int argc, char **argv) {
  return vortiq::run_program(std::vector<std::string>(argv + 1, argv + argc));
}
