#include "cli/program.hpp"

// The configuration is the command stream and "vortiq.ini"; the arguments only choose where
// the commands come from and whether a progress line is drawn.
int main(int argc, char **argv) {
  return vortiq::run_program(std::vector<std::string>(argv + 1, argv + argc));
}
