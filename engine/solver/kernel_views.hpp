#pragma once
// Plain views of the arrays a kernel body works on. The 8-lane bodies are compiled twice (AVX2
// and portable) and see only these raw pointers and scalars, never a library container, so no
// inline library code is shared between the two builds.

#include "motion/moving_isochromats.hpp"

#include <cstddef>

namespace vortiq {

// Per-isochromat maps (read only) and the magnetisation; count is a multiple of 256. Flowing
// isochromats have velocities (phase per unit moment per microsecond, null when they stand
// still) and the view the mover advances them through (motion/moving_isochromats.hpp), which
// the kernel bodies never touch.
struct IsochromatView {
  std::size_t count = 0;
  const float *m0 = nullptr, *t1_rate = nullptr, *t2_rate = nullptr, *b0 = nullptr;
  const float *gx = nullptr, *gy = nullptr, *gz = nullptr;
  const float *b1_plus_phase = nullptr, *b1_plus_gain = nullptr;
  float *mx = nullptr, *my = nullptr, *mz = nullptr;
  const float *vx = nullptr, *vy = nullptr, *vz = nullptr;
  MovingView moving;
};

struct ReceiveView {
  const float *phase = nullptr;
  const float *gain = nullptr;
};

// A set flag (any nonzero value) asks a running body to skip its remaining work.
struct StopView {
  const int *flag = nullptr;
  [[gnu::always_inline]] bool requested() const { return signal() != 0; }
  // The flag's value: the number of the signal that asked to stop, or 0.
  [[gnu::always_inline]] int signal() const {
    return flag != nullptr ? __atomic_load_n(flag, __ATOMIC_RELAXED) : 0;
  }
};

// A moving phantom adds a phase common to all isochromats (rigid translation) to the free
// interval and to every sample, and for flowing isochromats the first moments about the
// kernel's state time.
struct BlochView {
  IsochromatView iso;
  bool common_phase = false, flows = false;
  float free_moment[3] = {0, 0, 0};
  float free_time = 0;
  float free_first_moment[3] = {0, 0, 0};
  float free_common = 0;
  const float *rf_angle = nullptr, *rf_phase = nullptr;
  const float *kx = nullptr, *ky = nullptr, *kz = nullptr;
  const float *k1x = nullptr, *k1y = nullptr, *k1z = nullptr;
  const float *common = nullptr;
  std::size_t samples = 0;
  float pitch = 0;
  int threads = 1; // no more than the chunks of bloch_groups_per_chunk groups
  StopView stop;
};

// Every acquisition class: the constant class uses free_moment and gradient, the arbitrary
// class kx, ky, kz, and for flowing isochromats the first moments k1x, k1y, k1z encoded alike
// (null when they stand still). The quadratic class (a turning body, flow) takes the moment of
// sample k as free_moment + k slope + k^2 curvature and, with `quadratic_flow`, the first moment
// as free_first_moment + k first_slope + k^2 first_curvature. One pass covers the samples [first,
// end) of the window; the accumulators are [chunk][channel][sample - first] tables of doubles,
// row_stride samples a row, and chunk c holds the sums of blocks [c * blocks_per_chunk, (c + 1) *
// blocks_per_chunk).
struct AcquisitionView {
  IsochromatView iso;
  const ReceiveView *channels = nullptr;
  std::size_t channel_count = 0;
  int points = 0;
  float free_time = 0, pitch = 0;
  float free_moment[3] = {0, 0, 0};
  float gradient[3] = {0, 0, 0};
  float slope[3] = {0, 0, 0}, curvature[3] = {0, 0, 0};
  bool quadratic_flow = false;
  float free_first_moment[3] = {0, 0, 0};
  float first_slope[3] = {0, 0, 0}, first_curvature[3] = {0, 0, 0};
  const float *kx = nullptr, *ky = nullptr, *kz = nullptr;
  const float *k1x = nullptr, *k1y = nullptr, *k1z = nullptr;
  int first = 0, end = 0;
  double *acc_re = nullptr, *acc_im = nullptr;
  std::size_t row_stride = 0;
  std::size_t blocks_per_chunk = 1, chunks = 0;
  int threads = 1;
  StopView stop;
};

} // namespace vortiq
