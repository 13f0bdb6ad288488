#include "solver/stop_signal.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vortiq {

namespace {
// The only state a signal handler touches: written with an atomic store, which is lock-free
// and so async-signal-safe.
int stop_flag = 0;

extern "C" void record_stop_signal(int signal_number) {
  __atomic_store_n(&stop_flag, signal_number, __ATOMIC_RELAXED);
}
} // namespace

StopSignalScope::StopSignalScope() {
  __atomic_store_n(&stop_flag, 0, __ATOMIC_RELAXED);
  struct sigaction action {};
  action.sa_handler = record_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &previous_int_) != 0)
    throw std::runtime_error(std::string("Failed to install the SIGINT handler: ") +
                             std::strerror(errno));
  if (sigaction(SIGTERM, &action, &previous_term_) != 0) {
    const int error = errno;
    sigaction(SIGINT, &previous_int_, nullptr);
    throw std::runtime_error(std::string("Failed to install the SIGTERM handler: ") +
                             std::strerror(error));
  }
  installed_ = true;
}

StopSignalScope::~StopSignalScope() { restore(); }

void StopSignalScope::restore() {
  if (!installed_)
    return;
  sigaction(SIGTERM, &previous_term_, nullptr);
  sigaction(SIGINT, &previous_int_, nullptr);
  installed_ = false;
}

int StopSignalScope::requested() { return __atomic_load_n(&stop_flag, __ATOMIC_RELAXED); }

const int *StopSignalScope::flag() { return &stop_flag; }

const char *signal_name(int signal_number) {
  switch (signal_number) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  default:
    return "a signal";
  }
}

} // namespace vortiq
