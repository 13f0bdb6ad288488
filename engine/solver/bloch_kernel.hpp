#pragma once
// Free precession and relaxation from the state time to an RF pulse, then the pulse played
// sample by sample: one rotation about the combined RF, off-resonance and gradient field and one
// relaxation step per sample.

#include "common/aligned_allocator.hpp"
#include "solver/kernel.hpp"

#include <array>

namespace vortiq {

// What a moving phantom adds to a Bloch kernel (kernel_views.hpp): the common phase of the free
// interval and of each sample (rigid translation) and the first moments about the kernel's
// state time (flow).
struct BlochMotion {
  bool common_phase = false, flows = false;
  float free_common = 0;
  std::array<float, 3> free_first_moment{0, 0, 0};
  AlignedVector<float> common;
  AlignedVector<float> k1x, k1y, k1z;
};

class BlochEquationKernel final : public Kernel {
public:
  struct Samples {
    AlignedVector<float> rf_angle;   // nutation angle per unit transmit gain, radians
    AlignedVector<float> rf_phase;   // radians
    AlignedVector<float> kx, ky, kz; // gradient moment over each sample's interval
  };

  using Motion = BlochMotion;

  BlochEquationKernel(std::array<float, 3> free_moment, float free_time, Samples samples,
                      float pitch, Motion motion = {});
  void run(RunContext &context) const override;
  void run_chunk(const ChunkContext &chunk, double *scratch) const override;
  std::uint64_t samples_played() const override { return samples_.rf_angle.size(); }

  const std::array<float, 3> &free_moment() const { return free_moment_; }
  float free_time() const { return free_time_; }
  const Samples &samples() const { return samples_; }
  float pitch() const { return pitch_; }
  const Motion &motion() const { return motion_; }

private:
  BlochView view(const IsochromatView &iso, StopView stop, int threads) const;

  std::array<float, 3> free_moment_;
  float free_time_;
  Samples samples_;
  float pitch_;
  Motion motion_;
};

} // namespace vortiq
