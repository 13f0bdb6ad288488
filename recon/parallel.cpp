#include "parallel.hpp"

#include "common/thread_count.hpp"

#include <algorithm>

namespace recon::detail {

int team_size(std::int64_t work, std::int64_t per_thread) {
  const std::int64_t threads = vortiq::thread_count();
  return static_cast<int>(std::clamp<std::int64_t>(work / per_thread, 1, threads));
}

} // namespace recon::detail
