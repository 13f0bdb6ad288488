#pragma once
// Samples the fields that stay with the scanner (motion/scanner_fields.hpp) where the moving
// isochromats are at one time: the transmit field before a pulse, at its centre, or the receive
// coils before an acquisition window, at its centre. It writes the set's transmit or receive
// arrays, which the pulse or window then reads as the fields of the whole kernel.

#include "motion/rigid_motion.hpp"
#include "solver/kernel.hpp"

namespace vortiq {

class FieldKernel final : public Kernel {
public:
  enum class Field { transmit, receive };
  // The body's pose at the sampling time and the time since the positions' state time, over
  // which flowing isochromats move on.
  FieldKernel(Field field, const MotionRow &pose, double flow_time);
  void run(RunContext &context) const override;
  // It writes arrays that other chunks' kernels share nothing of, but its work is small and
  // it runs between the kernels of a batch: it runs alone.
  std::size_t batch_scratch(std::size_t, std::size_t) const override { return not_batched; }

  Field field() const { return field_; }
  const MotionRow &pose() const { return pose_; }
  double flow_time() const { return flow_time_; }

private:
  Field field_;
  MotionRow pose_;
  Matrix3 rotation_;
  double flow_time_;
};

} // namespace vortiq
