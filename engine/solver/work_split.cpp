#include "solver/work_split.hpp"

#include <algorithm>

namespace vortiq {

ChunkPlan isochromat_chunks(std::size_t blocks) {
  ChunkPlan plan;
  plan.blocks_per_chunk = std::max<std::size_t>(1, (blocks + max_chunks - 1) / max_chunks);
  plan.chunks = (blocks + plan.blocks_per_chunk - 1) / plan.blocks_per_chunk;
  return plan;
}

int threads_for(std::size_t chunks, int team) {
  const std::size_t allowed = static_cast<std::size_t>(std::max(1, team));
  return static_cast<int>(std::max<std::size_t>(1, std::min(allowed, chunks)));
}

} // namespace vortiq
