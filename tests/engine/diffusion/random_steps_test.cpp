#include "common/philox.hpp"
#include "diffusion/diffusion_maps.hpp"
#include "diffusion/random_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vortiq {
namespace {

// The steps' normals against the textbook Box-Muller transform in float64 of the same 24-bit
// words (the library's logarithm, sine and cosine): the float polynomials agree to 2e-6 (their
// rounding and truncation near 1e-7, grown by the logarithm's slope near u = 1 and by r up to
// 5.9), whatever the isochromat, step and seed.
TEST(RandomSteps, NormalsAreTheBoxMullerTransformOfThePhiloxWords) {
  double largest = 0;
  for (std::uint64_t k : {0ull, 7ull, 1ull << 33, 123456789ull})
    for (std::uint64_t s : {0ull, 1ull, 99ull, 1ull << 40})
      for (std::uint64_t seed : {0ull, 42ull, ~0ull}) {
        const PhiloxCounter w = philox4x32_10(
            {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k >> 32),
             static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32)},
            {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)});
        const auto u = [&](int i) { return ((w[i] >> 8) + 0.5) * 0x1p-24; };
        const auto v = [&](int i) { return (w[i] >> 8) * 0x1p-24; };
        const double r1 = std::sqrt(-2 * std::log(u(0))), r2 = std::sqrt(-2 * std::log(u(2)));
        const double expected[3] = {r1 * std::cos(2 * M_PI * v(1)), r1 * std::sin(2 * M_PI * v(1)),
                                    r2 * std::cos(2 * M_PI * v(3))};
        const auto found = standard_normals(seed, k, s);
        for (int i = 0; i < 3; ++i)
          largest = std::max(largest, std::abs(found[i] - expected[i]));
      }
  EXPECT_LT(largest, 2e-6);
}

// Moments of 3 x 2^19 normals from consecutive isochromats, against N(0, 1): mean 0, variance 1,
// fourth moment 3, no correlation between a step's x and y, and the tail P(|z| > 3) = 0.0027.
// The bounds are five standard errors (1/sqrt(n), sqrt(2/n), sqrt(96/n), 1/sqrt(n) and the
// binomial one), so a fault (a word used twice, a missing factor 2, a transform that is not
// Gaussian) fails and a sound generator never does.
TEST(RandomSteps, NormalsHaveStandardNormalMoments) {
  const int n = 1 << 19;
  double sum = 0, sum2 = 0, sum4 = 0, cross = 0, beyond3 = 0;
  for (int k = 0; k < n; ++k) {
    const auto z = standard_normals(11, static_cast<std::uint64_t>(k), 3);
    for (double x : z) {
      sum += x;
      sum2 += x * x;
      sum4 += x * x * x * x;
      beyond3 += std::abs(x) > 3 ? 1 : 0;
    }
    cross += z[0] * z[1];
  }
  const double count = 3.0 * n;
  EXPECT_NEAR(sum / count, 0.0, 5 * std::sqrt(1 / count));
  EXPECT_NEAR(sum2 / count, 1.0, 5 * std::sqrt(2 / count));
  EXPECT_NEAR(sum4 / count, 3.0, 5 * std::sqrt(96 / count));
  EXPECT_NEAR(cross / n, 0.0, 5 * std::sqrt(1.0 / n));
  EXPECT_NEAR(beyond3 / count, 0.0026998, 5 * std::sqrt(0.0027 / count));
}

// A step adds sqrt(t) L z: the isotropic factor scales every axis alike, a tensor's lower
// triangle mixes them; an isochromat of no diffusion keeps its position's bits.
TEST(RandomSteps, StepIsTheFactorTimesTheNormals) {
  const std::size_t count = 16;
  std::vector<float> l00(count, 2.0f), zero(count, 0.0f);
  l00[3] = 0.0f; // tissue that does not diffuse, among others that do
  DiffusionView iso;
  iso.l[0] = l00.data();
  iso.seed = 5;
  std::vector<double> x(count, 1.0), y(count, -1.0), z(count, 0.5);
  add_random_steps(iso, count, 100, {4.0, 9}, x.data(), y.data(), z.data());
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = standard_normals(5, 100 + i, 9);
    const double scale = i == 3 ? 0.0 : 2.0 * 2.0; // sqrt(4 us) x 2
    EXPECT_EQ(x[i], 1.0 + scale * n[0]);
    EXPECT_EQ(y[i], -1.0 + scale * n[1]);
    EXPECT_EQ(z[i], 0.5 + scale * n[2]);
  }
  const StepFactor f = semidefinite_factor({4, 9, 16, 2, 1, 3});
  std::vector<std::vector<float>> tensor(6, std::vector<float>(count));
  DiffusionView t;
  for (int e = 0; e < 6; ++e) {
    for (auto &value : tensor[static_cast<std::size_t>(e)])
      value = static_cast<float>(f[static_cast<std::size_t>(e)]);
    t.l[e] = tensor[static_cast<std::size_t>(e)].data();
  }
  std::vector<double> a(count, 0.0), b(count, 0.0), c(count, 0.0);
  add_random_steps(t, count, 0, {1.0, 0}, a.data(), b.data(), c.data());
  const auto n = standard_normals(0, 0, 0);
  const float *l[6];
  for (int e = 0; e < 6; ++e)
    l[e] = t.l[e];
  EXPECT_EQ(a[0], l[0][0] * n[0]);
  EXPECT_EQ(b[0], l[1][0] * n[0] + l[2][0] * n[1]);
  EXPECT_EQ(c[0], l[3][0] * n[0] + l[4][0] * n[1] + l[5][0] * n[2]);
}

// The factor of a semi-definite tensor reproduces it, a zero pivot included (no diffusion along
// x: a stick along y); the checks refuse what is not semi-definite or not finite.
TEST(DiffusionMaps, FactorReproducesSemiDefiniteTensorsAndChecksRefuseOthers) {
  const Tensor cases[] = {{4, 9, 16, 2, 1, 3},
                          {0, 1, 1, 0, 0, 0.5},
                          {0, 0, 0, 0, 0, 0},
                          {1.7e-3, 0.3e-3, 0.3e-3, 0.2e-3, 0, 0}};
  for (const Tensor &t : cases) {
    const StepFactor f = semidefinite_factor(t);
    const double product[6] = {f[0] * f[0],
                               f[1] * f[1] + f[2] * f[2],
                               f[3] * f[3] + f[4] * f[4] + f[5] * f[5],
                               f[0] * f[1],
                               f[0] * f[3],
                               f[1] * f[3] + f[2] * f[4]};
    for (int c = 0; c < 6; ++c)
      EXPECT_NEAR(product[c], t[static_cast<std::size_t>(c)], 1e-12) << c;
  }
  const VoxelGrid grid{2, 1, 1};
  const float indefinite[12] = {1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0}; // voxel 0: xy 2 > 1
  EXPECT_THROW(check_diffusion_tensors(indefinite, 2, grid, "m"), std::runtime_error);
  const float fine[12] = {1, 1, 1, 1, 1, 1, 0.5f, 0, 0, 0, 0, 0};
  EXPECT_NO_THROW(check_diffusion_tensors(fine, 2, grid, "m"));
  const float diffusivities[2] = {0.0f, 1e-3f};
  EXPECT_NO_THROW(check_diffusivities(diffusivities, 2, grid, "m"));
}

} // namespace
} // namespace vortiq
