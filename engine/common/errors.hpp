#pragma once
// Engine errors are exceptions carrying one message text (std::runtime_error and friends).
// This header adds the cases the command loop must tell apart.

#include <cstdint>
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

// Thrown out of a simulation run that a kernel or the timeline walker ended early. The signals
// keep what was acquired before the failure: `samples_held` of the `samples_expected` per
// receive channel. The command loop reports it and goes on, but the process ends with status 1.
struct RunFailed : std::runtime_error {
  RunFailed(const std::string &message, std::uint64_t held, std::uint64_t expected)
      : std::runtime_error(message), samples_held(held), samples_expected(expected) {}
  std::uint64_t samples_held;
  std::uint64_t samples_expected;
};

} // namespace vortiq
