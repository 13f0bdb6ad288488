#include "motion/moving_isochromats.hpp"

#include <cmath>

namespace vortiq {

namespace {
// Back into [low, low + size) by whole box sizes; whether it had left.
bool wrap(double &p, double low, double size) {
  if (p >= low && p < low + size)
    return false;
  double offset = std::fmod(p - low, size);
  if (offset < 0)
    offset += size;
  if (!(offset < size)) // -tiny + size rounds to size
    offset = 0;
  p = low + offset;
  return true;
}
} // namespace

void advance(const MovingView &v, double dt, const RandomStep &step) {
  double *const positions[3] = {v.x, v.y, v.z};
  float *const copies[3] = {v.gx, v.gy, v.gz};
  const float *const velocities[3] = {v.vx, v.vy, v.vz};
  const bool stepped = v.diffusion.diffuses() && step.time > 0.0;
  if (stepped)
    add_random_steps(v.diffusion, v.count, v.first, step, v.x, v.y, v.z);
  const bool flows = v.vx != nullptr;
  for (std::size_t i = 0; i < v.count; ++i) {
    bool entered = false;
    for (int a = 0; a < 3; ++a) {
      double &p = positions[a][i];
      if (flows && velocities[a][i] != 0.0f) {
        p += static_cast<double>(velocities[a][i]) * dt;
        entered = wrap(p, v.box.low[a], v.box.size[a]) || entered;
      } else if (!stepped) {
        continue;
      }
      copies[a][i] = static_cast<float>(p);
    }
    if (entered) {
      v.mx[i] = 0.0f;
      v.my[i] = 0.0f;
      v.mz[i] = v.m0[i];
    }
  }
}

} // namespace vortiq
