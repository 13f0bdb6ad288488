#include "solver/move_kernel.hpp"

#include "common/block_layout.hpp"
#include "solver/work_split.hpp"

#include <algorithm>

namespace vortiq {

namespace {
// The part [first, first + count) of a range.
MovingView part(MovingView view, std::size_t first, std::size_t count) {
  view.count = count;
  view.first += first;
  for (double **p : {&view.x, &view.y, &view.z})
    *p += first;
  for (float **p : {&view.gx, &view.gy, &view.gz, &view.mx, &view.my, &view.mz})
    *p += first;
  for (const float **p : {&view.vx, &view.vy, &view.vz, &view.m0})
    if (*p != nullptr)
      *p += first;
  for (const float *&l : view.diffusion.l)
    if (l != nullptr)
      l += first;
  return view;
}
} // namespace

void MoveKernel::run(RunContext &context) const {
  const MovingView &all = context.iso.moving;
  // Every isochromat moves on its own: any cut and any thread give the same positions.
  const ChunkPlan plan = isochromat_chunks(all.count / isochromats_per_block);
  const std::size_t per_chunk = plan.blocks_per_chunk * isochromats_per_block;
  const int threads = threads_for(plan.chunks, context.threads);
#pragma omp parallel for schedule(dynamic) num_threads(threads) if (threads > 1)
  for (long c = 0; c < static_cast<long>(plan.chunks); ++c) {
    const std::size_t first = static_cast<std::size_t>(c) * per_chunk;
    advance(part(all, first, std::min(per_chunk, all.count - first)), span_, step_);
  }
}

void MoveKernel::run_chunk(const ChunkContext &chunk, double *) const {
  advance(chunk.iso.moving, span_, step_);
}

} // namespace vortiq
