#include "diffusion_cases.hpp"

#include "engine_run.hpp"
#include "test_support.hpp"

#include <cmath>
#include <complex>

namespace vortiq::testing {

namespace {
constexpr double per_mm = 2e-6 * pi * gyromagnetic_ratio; // phase per unit moment per mm
} // namespace

IsochromatSet diffusing_set(std::size_t count, const Tensor &d, std::uint64_t seed) {
  IsochromatSet set = make_isochromats(count, 1, [](std::size_t, IsochromatSet &) {});
  for (std::size_t i = 0; i < set.size(); ++i)
    set.t1_rate[i] = set.t2_rate[i] = -1e-12f;
  Tensor scaled{};
  for (std::size_t c = 0; c < scaled.size(); ++c)
    scaled[c] = 2e-6 * per_mm * per_mm * d[c];
  const StepFactor l = semidefinite_factor(scaled);
  for (std::size_t e = 0; e < l.size(); ++e) {
    FloatArray factor(set.size(), 0.0f);
    for (std::size_t i = 0; i < count; ++i)
      factor[i] = static_cast<float>(l[e]);
    set.motion.diffusion.push_back(std::move(factor));
  }
  set.motion.seed = seed;
  set.motion.x.assign(set.gx.begin(), set.gx.end());
  set.motion.y.assign(set.gy.begin(), set.gy.end());
  set.motion.z.assign(set.gz.begin(), set.gz.end());
  return set;
}

std::shared_ptr<const CompiledSequence> Pgse::sequence() const {
  SequenceBuilder b;
  b.axis("d", direction[0], direction[1], direction[2]);
  b.hard_pulse(0, pi / 2, 100, 10);
  for (double start : {first, first + delta})
    b.grad("d", start, g, rise).grad("d", start + rise + plateau, 0, rise);
  b.hard_pulse(50 + te / 2 - 100, pi, 200, 20, pi / 2);
  b.adc(50 + te, 1, 10);
  return b.build();
}

double Pgse::b_value() const {
  const auto amplitude = [&](double t) {
    double a = 0;
    for (double start : {first, first + delta}) {
      const double u = t - start;
      if (u > 0 && u < rise)
        a += g * u / rise;
      else if (u >= rise && u <= rise + plateau)
        a += g;
      else if (u > rise + plateau && u < 2 * rise + plateau)
        a += g * (2 * rise + plateau - u) / rise;
    }
    return a;
  };
  const double h = 0.1, refocus = 50 + te / 2;
  double f = 0, b = 0;
  for (double t = 50 + h / 2; t < 50 + te; t += h) {
    if (t > refocus && t - h <= refocus)
      f = -f;
    f += per_mm * amplitude(t) * h;
    b += f * f * h * 1e-6;
  }
  return b;
}

double echo(const IsochromatSet &set, const Pgse &p, const RunOptions &options) {
  return std::abs(run_engine(set, p.sequence(), options).solver->signals[0].at(0));
}

double relative_noise(double attenuation, std::size_t n) {
  const double e = attenuation;
  return std::sqrt((1 + e * e * e * e) / 2 - e * e) / e / std::sqrt(static_cast<double>(n));
}

} // namespace vortiq::testing
