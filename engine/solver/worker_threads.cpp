#include "solver/worker_threads.hpp"

#include <omp.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

namespace vortiq {

namespace {

// The largest team started so far: the runtime keeps its threads, so a team of at most this
// size is created without new threads.
int started_team = 1;

// The stack size of the runtime's threads: OMP_STACKSIZE in the form the OpenMP specification
// gives it (a size with an optional B, K, M or G suffix, K when there is none), else the
// system's default for new threads (0).
std::size_t openmp_stack_size() {
  const char *text = std::getenv("OMP_STACKSIZE");
  if (text == nullptr)
    return 0;
  char *end = nullptr;
  const unsigned long long size = std::strtoull(text, &end, 10);
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
    ++end;
  unsigned shift = 10;
  switch (std::toupper(static_cast<unsigned char>(*end))) {
  case 'B':
    shift = 0;
    break;
  case 'M':
    shift = 20;
    break;
  case 'G':
    shift = 30;
    break;
  default:
    break;
  }
  return size == 0 || size > (~0ull >> shift) ? 0 : static_cast<std::size_t>(size << shift);
}

void *return_at_once(void *) { return nullptr; }

} // namespace

void report_thread_refusal(const std::string &which, int error) {
  throw std::runtime_error("Failed to start the simulation's " + which + ": " +
                           std::strerror(error) +
                           ". Allow the process more memory or threads, or set OMP_NUM_THREADS "
                           "lower.");
}

void start_worker_threads(int team) {
  const int wanted = team;
  if (wanted <= started_team)
    return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (const std::size_t stack = openmp_stack_size(); stack != 0)
    pthread_attr_setstacksize(&attributes, stack);
  // Threads that have returned keep their stacks until joined, so the probes hold as much as
  // the team will.
  std::vector<pthread_t> probes;
  int error = 0;
  for (int t = 1; t < wanted && error == 0; ++t) {
    pthread_t probe;
    error = pthread_create(&probe, &attributes, return_at_once, nullptr);
    if (error == 0)
      probes.push_back(probe);
  }
  pthread_attr_destroy(&attributes);
  for (const pthread_t probe : probes)
    pthread_join(probe, nullptr);
  if (error != 0)
    report_thread_refusal(
        "thread " + std::to_string(probes.size() + 2) + " of " + std::to_string(wanted), error);
#pragma omp parallel num_threads(wanted)
  {}
  started_team = wanted;
}

} // namespace vortiq
