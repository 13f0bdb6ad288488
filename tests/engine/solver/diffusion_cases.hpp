#pragma once
// The diffusion cases shared by the solver's diffusion test and its benchmark: a set of
// diffusing isochromats at one point and a pulsed-gradient spin echo with its b-value from an
// independent float64 integral.

#include "diffusion/diffusion_maps.hpp"
#include "phantom/isochromat_set.hpp"
#include "solver/solver.hpp"
#include "timeline/compiled_sequence.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vortiq::testing {

// `count` isochromats at the centre, no relaxation to speak of, each diffusing with the tensor
// `d` (mm^2/s: xx, yy, zz, xy, xz, yz) under `seed`.
IsochromatSet diffusing_set(std::size_t count, const Tensor &d, std::uint64_t seed = 1);

// A pulsed-gradient spin echo: 90 degrees at 0 (100 us), a trapezoid of amplitude g along
// `direction` (rise 500 us, plateau 10 ms) at 300 us, the 180 degree pulse centred at TE/2, the
// same trapezoid Delta = 30 ms after the first, one sample at TE = 50 ms.
struct Pgse {
  double g = 0, rise = 500, plateau = 10000, first = 300, delta = 30000, te = 50000;
  std::array<double, 3> direction{1, 0, 0};

  std::shared_ptr<const CompiledSequence> sequence() const;
  // b in s/mm^2 by the midpoint rule on 0.1 us over the whole echo, in float64: the integral of
  // F(t)^2, F the dephasing moment (radians per mm) since the excitation's centre, its sign
  // turned by the refocusing pulse.
  double b_value() const;
};

// The echo's magnitude.
double echo(const IsochromatSet &set, const Pgse &p, const RunOptions &options = {});

// The standard error of the mean of cos(phi) over n isochromats, relative to its mean
// `attenuation` = exp(-s / 2), for Gaussian phases of variance s = 2 b D:
// var cos = (1 + e^-2s) / 2 - e^-s.
double relative_noise(double attenuation, std::size_t n);

} // namespace vortiq::testing
