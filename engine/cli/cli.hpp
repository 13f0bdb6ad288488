#pragma once
// The command interpreter: reads commands from a stream, one per line, until `quit`, the end
// of input or the first error.

#include "cli/process_group.hpp"

#include <iostream>
#include <memory>

namespace vortiq {

// How the loop treats its commands beyond the language itself.
struct LoopSettings {
  bool draw_progress = false; // redraw a progress line on `err` during `start`
  int threads = 0;            // the runs' threads (common/thread_count.hpp: 0 for all cores)
  bool quiet = false;         // no info lines of the sequence's own during `start`
  // Off where the input is arbitrary (the command-language fuzzer): `start`, `system` and
  // `set sequence` are refused with a message instead of simulating or running programs.
  bool run_programs = true;
};

class CLI {
public:
  struct Impl;
  // Without a group the loop is the whole engine in one process.
  CLI(std::istream &in = std::cin, std::ostream &out = std::cout, std::ostream &err = std::cerr,
      LoopSettings settings = {}, std::shared_ptr<ProcessGroup> group = nullptr);
  // The process exit status: 0 after `quit` or at the end of input, 1 after an error or when a
  // run of this session failed, 128 + the signal number after a run stopped by SIGINT or
  // SIGTERM.
  int run();

private:
  std::shared_ptr<Impl> impl_;
};

} // namespace vortiq
