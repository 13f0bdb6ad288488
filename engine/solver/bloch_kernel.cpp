#include "solver/bloch_kernel.hpp"

#include "solver/kernel_paths.hpp"
#include "solver/work_split.hpp"

namespace vortiq {

BlochEquationKernel::BlochEquationKernel(std::array<float, 3> free_moment, float free_time,
                                         Samples samples, float pitch)
    : free_moment_(free_moment), free_time_(free_time), samples_(std::move(samples)),
      pitch_(pitch) {}

void BlochEquationKernel::run(RunContext &context) const {
  BlochView view;
  view.iso = context.iso;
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
  view.threads =
      threads_for((view.iso.count + isochromats_per_bloch_chunk - 1) / isochromats_per_bloch_chunk);
  view.stop = context.stop;
  context.path.bloch(view);
}

} // namespace vortiq
