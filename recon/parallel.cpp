#include "parallel.hpp"

#include <algorithm>

namespace recon::detail {

int team_size(std::int64_t work, std::int64_t per_thread) {
  const std::int64_t threads = std::max(1, omp_get_max_threads());
  return static_cast<int>(std::clamp<std::int64_t>(work / per_thread, 1, threads));
}

} // namespace recon::detail
