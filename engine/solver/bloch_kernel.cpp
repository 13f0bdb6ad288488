#include "solver/bloch_kernel.hpp"

#include "solver/kernel_paths.hpp"
#include "solver/work_split.hpp"

namespace vortiq {

BlochEquationKernel::BlochEquationKernel(std::array<float, 3> free_moment, float free_time,
                                         Samples samples, float pitch, Motion motion)
    : free_moment_(free_moment), free_time_(free_time), samples_(std::move(samples)), pitch_(pitch),
      motion_(std::move(motion)) {}

BlochView BlochEquationKernel::view(const IsochromatView &iso, StopView stop, int threads) const {
  BlochView view;
  view.iso = iso;
  for (int a = 0; a < 3; ++a)
    view.free_moment[a] = free_moment_[a];
  view.free_time = free_time_;
  view.rf_angle = samples_.rf_angle.data();
  view.rf_phase = samples_.rf_phase.data();
  view.kx = samples_.kx.data();
  view.ky = samples_.ky.data();
  view.kz = samples_.kz.data();
  view.samples = samples_.rf_angle.size();
  view.pitch = pitch_;
  view.common_phase = motion_.common_phase;
  view.flows = motion_.flows;
  view.free_common = motion_.free_common;
  view.common = motion_.common.data();
  if (motion_.flows) {
    for (int a = 0; a < 3; ++a)
      view.free_first_moment[a] = motion_.free_first_moment[a];
    view.k1x = motion_.k1x.data();
    view.k1y = motion_.k1y.data();
    view.k1z = motion_.k1z.data();
  }
  view.threads = threads;
  view.stop = stop;
  return view;
}

void BlochEquationKernel::run(RunContext &context) const {
  const std::size_t chunks =
      (context.iso.count + isochromats_per_bloch_chunk - 1) / isochromats_per_bloch_chunk;
  context.path.bloch(view(context.iso, context.stop, threads_for(chunks, context.threads)));
}

void BlochEquationKernel::run_chunk(const ChunkContext &chunk, double *) const {
  chunk.path.bloch(view(chunk.iso, chunk.stop, 1));
}

} // namespace vortiq
