#pragma once
// Work sharing for the kit's parallel loops: thread teams sized by the work, and parts handed
// out with affinity and stealing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <omp.h>

namespace recon::detail {

// Threads worth forking for `work` units when one thread should get at least `per_thread`:
// small problems stay on few threads, where a barrier would cost more than the work.
int team_size(std::int64_t work, std::int64_t per_thread);

// The parts of [0, parts) that this thread of a team of `threads` runs: first those of its own
// contiguous share (thread * parts / threads onwards), then whatever is still unclaimed in
// `taken`, which starts all false.
template <class Part>
void take_parts(int parts, int thread, int threads, std::atomic<bool> *taken, Part &&part) {
  const int first = static_cast<int>(std::int64_t{parts} * thread / threads);
  for (int k = 0; k < parts; ++k) {
    const int p = first + k < parts ? first + k : first + k - parts;
    if (!taken[p].load(std::memory_order_relaxed) &&
        !taken[p].exchange(true, std::memory_order_relaxed))
      part(p);
  }
}

inline std::unique_ptr<std::atomic<bool>[]> untaken(int parts) {
  std::unique_ptr<std::atomic<bool>[]> taken(new std::atomic<bool>[parts]);
  for (int p = 0; p < parts; ++p)
    taken[p].store(false, std::memory_order_relaxed);
  return taken;
}

// Calls part(p) exactly once for every p in [0, parts) on a team of `team` threads. Thread t
// first takes the parts of its own contiguous share, so that from call to call the same part
// runs on the same thread and finds its data in that core's cache; then it takes whatever parts
// are still unclaimed, so that a thread the system starts late holds up nobody. Which thread
// runs a part never changes what the part computes.
template <class Part>
void for_each_part(int parts, int team, Part &&part) {
  if (parts <= 0)
    return;
  const auto taken = untaken(parts);
#pragma omp parallel num_threads(team)
  take_parts(parts, omp_get_thread_num(), omp_get_num_threads(), taken.get(), part);
}

// Steps of work that follow one another: each runs its parts as for_each_part does, and starts
// when the one before it has ended on every thread.
struct Phase {
  int parts;
  std::function<void(int)> part;
};

// Runs the phases in order on one team of `team` threads: one fork and a barrier per phase
// instead of a fork per phase, as every fork may wait for a thread the system must first wake.
void for_each_part_in_phases(int team, std::initializer_list<Phase> phases);

} // namespace recon::detail
