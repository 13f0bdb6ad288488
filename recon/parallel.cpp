#include "parallel.hpp"

#include "common/thread_count.hpp"

#include <algorithm>
#include <vector>

namespace recon::detail {

void for_each_part_in_phases(int team, std::initializer_list<Phase> phases) {
  std::vector<std::unique_ptr<std::atomic<bool>[]>> taken;
  for (const Phase &phase : phases)
    taken.push_back(untaken(std::max(phase.parts, 1)));
#pragma omp parallel num_threads(team)
  {
    int k = 0;
    for (const Phase &phase : phases) {
      take_parts(phase.parts, omp_get_thread_num(), omp_get_num_threads(), taken[k++].get(),
                 phase.part);
#pragma omp barrier
    }
  }
}

int team_size(std::int64_t work, std::int64_t per_thread) {
  const std::int64_t threads = vortiq::thread_count();
  return static_cast<int>(std::clamp<std::int64_t>(work / per_thread, 1, threads));
}

} // namespace recon::detail
