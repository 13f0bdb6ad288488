#pragma once
// The command interpreter: reads commands from a stream, one per line, until `quit`, the end
// of input or the first error.

#include <iostream>
#include <memory>

namespace vortiq {

// How the loop treats its commands beyond the language itself.
struct LoopSettings {
  bool draw_progress = false; // redraw a progress line on `err` during `start`
  // Off where the input is arbitrary (the command-language fuzzer): `start`, `system` and
  // `set sequence` are refused with a message instead of simulating or running programs.
  bool run_programs = true;
};

class CLI {
public:
  struct Impl;
  CLI(std::istream &in = std::cin, std::ostream &out = std::cout, std::ostream &err = std::cerr,
      LoopSettings settings = {});
  // The process exit status: 0 after `quit` or at the end of input, 1 after an error or when a
  // run of this session failed, 128 + the signal number after a run stopped by SIGINT or
  // SIGTERM.
  int run();

private:
  std::shared_ptr<Impl> impl_;
};

} // namespace vortiq
