#pragma once
// The command interpreter: reads commands from a stream, one per line, until `quit`, the end
// of input or the first error.

#include <iostream>
#include <memory>

namespace vortiq {

class CLI {
public:
  struct Impl;
  CLI(std::istream &in = std::cin, std::ostream &out = std::cout, std::ostream &err = std::cerr);
  // The process exit status: 0 after `quit` or at the end of input, 1 after an error, 128 + the
  // signal number after a run stopped by SIGINT or SIGTERM.
  int run();

private:
  std::shared_ptr<Impl> impl_;
};

} // namespace vortiq
