#include "common/stop_signal.hpp"

#include "common/errors.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vortiq {

namespace {
// The only state a signal handler touches: written with an atomic store, which is lock-free
// and so async-signal-safe.
int stop_flag = 0;
// Scopes alive now; only the outermost starts with a clear flag. Touched by the main thread
// only.
int scope_depth = 0;

extern "C" void record_stop_signal(int signal_number) {
  __atomic_store_n(&stop_flag, signal_number, __ATOMIC_RELAXED);
}
} // namespace

namespace {
// Installs the recording handler for one signal and keeps the previous action. A signal that
// was ignored stays ignored (a run started in the background of a shell must not stop on the
// terminal's Ctrl-C); returns whether the handler was installed.
bool install(int signal_number, struct sigaction &previous) {
  if (sigaction(signal_number, nullptr, &previous) != 0)
    throw std::runtime_error(std::string("Failed to read the handler of ") +
                             signal_name(signal_number) + ": " + std::strerror(errno));
  if (previous.sa_handler == SIG_IGN && (previous.sa_flags & SA_SIGINFO) == 0)
    return false;
  struct sigaction action {};
  action.sa_handler = record_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal_number, &action, nullptr) != 0)
    throw std::runtime_error(std::string("Failed to install the handler of ") +
                             signal_name(signal_number) + ": " + std::strerror(errno));
  return true;
}
} // namespace

StopSignalScope::StopSignalScope() {
  if (scope_depth == 0)
    __atomic_store_n(&stop_flag, 0, __ATOMIC_RELAXED);
  ++scope_depth;
  active_ = true;
  try {
    int_installed_ = install(SIGINT, previous_int_);
    term_installed_ = install(SIGTERM, previous_term_);
  } catch (...) {
    restore();
    throw;
  }
}

StopSignalScope::~StopSignalScope() { restore(); }

void StopSignalScope::restore() {
  if (term_installed_)
    sigaction(SIGTERM, &previous_term_, nullptr);
  if (int_installed_)
    sigaction(SIGINT, &previous_int_, nullptr);
  int_installed_ = term_installed_ = false;
  if (active_) {
    active_ = false;
    --scope_depth;
  }
}

int StopSignalScope::requested() { return __atomic_load_n(&stop_flag, __ATOMIC_RELAXED); }

bool StopSignalScope::active() { return scope_depth > 0; }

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

void stop_if_requested(const char *activity) {
  if (const int signal_number = StopSignalScope::requested(); signal_number != 0)
    throw Interrupted(std::string(activity) + " interrupted by " + signal_name(signal_number) + ".",
                      signal_number);
}

} // namespace vortiq
