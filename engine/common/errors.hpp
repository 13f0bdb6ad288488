#pragma once
// Engine errors are exceptions carrying one message text (std::runtime_error and friends).
// This header adds the one case the command loop must tell apart: a run stopped by a signal.

#include <stdexcept>
#include <string>

namespace vortiq {

// Thrown out of a simulation run that SIGINT or SIGTERM stopped. The command loop prints the
// message and ends the process with status 128 + signal_number, as shells expect.
struct Interrupted : std::runtime_error {
  Interrupted(const std::string &message, int signal)
      : std::runtime_error(message), signal_number(signal) {}
  int signal_number;
};

} // namespace vortiq
