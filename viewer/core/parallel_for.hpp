#pragma once
// Independent work items spread over OpenMP threads. With one thread the loop runs plainly,
// outside any OpenMP construct: the runtime allocates a team for every one-thread parallel
// region, and a reconstruction must not allocate.

#include "common/thread_count.hpp"

#include <cstddef>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace kview {

// `requested` threads, or the kit's default when 0 (common/thread_count.hpp).
inline int resolve_threads(int requested) { return vortiq::thread_count(requested); }

// The calling thread's index inside parallel_for's team (0 outside one).
inline int worker_index() {
#if defined(_OPENMP)
  return omp_get_thread_num();
#else
  return 0;
#endif
}

// Runs body(i) for i = 0 .. count - 1 on at most `threads` threads (static schedule, so
// each thread takes one contiguous range of items).
template <class Body> void parallel_for(std::ptrdiff_t count, int threads, const Body &body) {
  if (threads <= 1 || count <= 1) {
    for (std::ptrdiff_t i = 0; i < count; ++i)
      body(i);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::ptrdiff_t i = 0; i < count; ++i)
    body(i);
}

} // namespace kview
