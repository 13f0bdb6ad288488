#pragma once
// Isochromats that move on their own: their positions are state that the solver advances
// between kernels, besides the magnetisation. Flow moves each at its voxel's constant velocity;
// one that leaves the box of the phantom's field of view re-enters at the opposite face with its
// equilibrium magnetisation (inflow). Positions are kept in double precision; the float copies
// in the gradient maps (gx, gy, gz) are what the kernels read. Diffusing isochromats also take
// random steps (diffusion/random_steps.hpp); `advance` is the one place where positions change.
//
// Units are those of the gradient maps: a position is the phase per unit gradient moment
// (radians per mT/m x us), that is gamma times millimetres; a velocity the same per
// microsecond.

#include "diffusion/random_steps.hpp"

#include <cstddef>

namespace vortiq {

// The box isochromats move in, along each axis [low, low + size): the field of view, its faces
// half a voxel beyond the outermost voxel positions.
struct MotionBox {
  double low[3] = {0, 0, 0};
  double size[3] = {0, 0, 0};
};

// One contiguous range of moving isochromats (a chunk, or the whole set) as plain pointers.
struct MovingView {
  std::size_t count = 0;
  std::size_t first = 0; // index of the range's first isochromat among all of the phantom's
  double *x = nullptr, *y = nullptr, *z = nullptr;         // positions
  float *gx = nullptr, *gy = nullptr, *gz = nullptr;       // their float copies
  const float *vx = nullptr, *vy = nullptr, *vz = nullptr; // null when they do not flow
  DiffusionView diffusion;                                 // none when they do not diffuse
  const float *m0 = nullptr;
  float *mx = nullptr, *my = nullptr, *mz = nullptr;
  MotionBox box;
};

// Moves the range's isochromats on by `dt` microseconds and by the random step `step` (none by
// default): positions, their float copies, and the magnetisation of those that flowed out of the
// box and re-entered at the opposite face, which starts again from equilibrium (0, 0, m0).
// Diffusing isochromats are free: a step never wraps them. An isochromat with velocity 0 and no
// step keeps its position exactly.
void advance(const MovingView &view, double dt, const RandomStep &step = {});

} // namespace vortiq
