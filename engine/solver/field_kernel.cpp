#include "solver/field_kernel.hpp"

#include "common/block_layout.hpp"
#include "common/physical_constants.hpp"
#include "motion/moving_frame.hpp"
#include "phantom/isochromat_set.hpp"
#include "solver/work_split.hpp"

#include <algorithm>

namespace vortiq {

FieldKernel::FieldKernel(Field field, const MotionRow &pose, double flow_time)
    : field_(field), pose_(pose), rotation_(rotation_matrix(pose.rotation)), flow_time_(flow_time) {
}

void FieldKernel::run(RunContext &context) const {
  IsochromatSet &set = *context.set;
  const ScannerFields &fields = *set.motion.scanner;
  const IsochromatMotion &motion = set.motion;
  const bool flows = motion.flows();
  const double mm = 1.0 / radians_per_moment_mm(); // millimetres per position unit
  const double transmit_gain = 2e-6 * pi * gyromagnetic_ratio;
  const std::size_t n = set.size();
  const std::size_t blocks = n / isochromats_per_block;
  const int threads = threads_for(isochromat_chunks(blocks).chunks, context.threads);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
  for (long b = 0; b < static_cast<long>(blocks); ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * isochromats_per_block;
    for (std::size_t i = first; i < first + isochromats_per_block; ++i) {
      if (set.m0[i] == 0.0f) // a filler or a point without magnetisation: nothing to see
        continue;
      // Where it is in the body's frame, then in the scanner's.
      Vector3 body{flows ? motion.x[i] : set.gx[i], flows ? motion.y[i] : set.gy[i],
                   flows ? motion.z[i] : set.gz[i]};
      if (flows) {
        body[0] += motion.vx[i] * flow_time_;
        body[1] += motion.vy[i] * flow_time_;
        body[2] += motion.vz[i] * flow_time_;
      }
      Vector3 lab;
      for (int r = 0; r < 3; ++r)
        lab[r] =
            (rotation_[r][0] * body[0] + rotation_[r][1] * body[1] + rotation_[r][2] * body[2]) *
                mm +
            pose_.translation[r];
      const ScannerFields::Corners corners = fields.locate(lab);
      if (field_ == Field::transmit) {
        const FieldValue v = ScannerFields::at(*fields.transmit, corners);
        set.b1_plus_gain[i] = static_cast<float>(v.gain * transmit_gain);
        set.b1_plus_phase[i] = v.phase;
        continue;
      }
      for (std::size_t c = 0; c < fields.receive.size(); ++c)
        if (fields.receive[c]) {
          const FieldValue v = ScannerFields::at(*fields.receive[c], corners);
          set.b1_minus[c].gain[i] = v.gain;
          set.b1_minus[c].phase[i] = v.phase;
        }
    }
  }
}

} // namespace vortiq
