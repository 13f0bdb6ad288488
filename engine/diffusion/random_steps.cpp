#include "diffusion/random_steps.hpp"

#include "common/normal_deviates.hpp"
#include "common/philox.hpp"

#include <cmath>

namespace vortiq {

namespace {
// Three standard normal numbers for isochromat k at step s.
struct Normal3 {
  double a, b, c;
};
Normal3 normals(std::uint64_t seed, std::uint64_t k, std::uint64_t s) {
  const auto low = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
  const auto high = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); };
  const PhiloxCounter w =
      philox4x32_10({low(k), high(k), low(s), high(s)}, {low(seed), high(seed)});
  const auto first = normal_pair(w[0], w[1]);
  const auto second = normal_pair(w[2], w[3]);
  return {first[0], first[1], second[0]};
}
} // namespace

void add_random_steps(const DiffusionView &v, std::size_t count, std::uint64_t first,
                      const RandomStep &step, double *x, double *y, double *z) {
  const double root_time = std::sqrt(step.time);
  if (!v.tensor()) {
    for (std::size_t i = 0; i < count; ++i) {
      const double scale = root_time * v.l[0][i];
      if (scale == 0.0) // fillers and tissue that does not diffuse keep their position exactly
        continue;
      const Normal3 n = normals(v.seed, first + i, step.index);
      x[i] += scale * n.a;
      y[i] += scale * n.b;
      z[i] += scale * n.c;
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double l00 = v.l[0][i], l10 = v.l[1][i], l11 = v.l[2][i];
    const double l20 = v.l[3][i], l21 = v.l[4][i], l22 = v.l[5][i];
    if (l00 == 0.0 && l11 == 0.0 && l22 == 0.0)
      continue;
    const Normal3 n = normals(v.seed, first + i, step.index);
    x[i] += root_time * (l00 * n.a);
    y[i] += root_time * (l10 * n.a + l11 * n.b);
    z[i] += root_time * (l20 * n.a + l21 * n.b + l22 * n.c);
  }
}

} // namespace vortiq
