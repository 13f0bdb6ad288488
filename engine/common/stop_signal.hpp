#pragma once
// Ctrl-C and SIGTERM during a run. While a StopSignalScope lives, SIGINT and SIGTERM only
// record their number in one process-wide flag, which the run loop, the timeline walker and
// the kernel bodies poll; the handlers that were installed before (the embedded Python
// runtime's, for instance) are put back when the scope ends. A signal the process ignores
// stays ignored. Scopes nest: an inner one (the run's, inside the command's) keeps a signal
// that arrived earlier in the outer one.

#include <csignal>

namespace vortiq {

class StopSignalScope {
public:
  StopSignalScope();
  ~StopSignalScope();
  StopSignalScope(const StopSignalScope &) = delete;
  StopSignalScope &operator=(const StopSignalScope &) = delete;

  // The signal that asked to stop, or 0. The flag outlives the scopes: a caller that may run
  // outside every scope asks active() first.
  static int requested();
  // Whether a scope is alive, so that SIGINT and SIGTERM only record their number.
  static bool active();
  // Address of the flag, for kernel bodies that poll it with an atomic load.
  static const int *flag();
  // Puts the previous handlers back now (the destructor then does nothing).
  void restore();

private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  bool int_installed_ = false;
  bool term_installed_ = false;
  bool active_ = false; // counted in the nesting depth
};

// "SIGINT", "SIGTERM" or "a signal".
const char *signal_name(int signal_number);

// Throws Interrupted ("<activity> interrupted by SIGINT.") when a stop was requested.
void stop_if_requested(const char *activity);

} // namespace vortiq
