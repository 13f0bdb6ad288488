#pragma once
// The random steps of diffusing isochromats. Isochromat k's step number s is sqrt(t) L z, with L
// its step factor (diffusion/diffusion_maps.hpp, L L^T = 2 D) and z three standard normal numbers
// from Philox4x32-10 at counter (k, s) under the run's seed: the same step whichever thread,
// chunk or process computes it, and in any order.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortiq {

// The step factors of a range of isochromats in position units (those of the gradient maps:
// radians per unit gradient moment) per sqrt(microsecond): l[0] alone for isotropic diffusion
// (L = l00 I), or the lower triangle l00, l10, l11, l20, l21, l22 of a tensor's. Null when the
// isochromats do not diffuse.
struct DiffusionView {
  const float *l[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  std::uint64_t seed = 0;
  bool diffuses() const { return l[0] != nullptr; }
  bool tensor() const { return l[1] != nullptr; }
};

// One step of the walk: the microseconds of diffusion it carries and its number (the counter).
struct RandomStep {
  double time = 0;
  std::uint64_t index = 0;
};

// The three standard normal numbers of isochromat `isochromat` at step `step` under `seed`, as
// the steps take them (the Box-Muller transform of the generator's words in float, see
// random_steps.cpp).
std::array<double, 3> standard_normals(std::uint64_t seed, std::uint64_t isochromat,
                                       std::uint64_t step);

// Adds the step to the positions of isochromats [0, count) of the view (a multiple of eight),
// whose first has the index `first` among all of the phantom's.
void add_random_steps(const DiffusionView &view, std::size_t count, std::uint64_t first,
                      const RandomStep &step, double *x, double *y, double *z);

} // namespace vortiq
