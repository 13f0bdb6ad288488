// Where sub-voxels sit: spread evenly over the extent of their own voxel on every axis, centred
// on its position, the last voxel and one-voxel axes included; and what a gradient twist across
// them gives, against the analytic sum over equally spaced points (the Dirichlet kernel) and
// its limit, the sinc of a continuous slab.
#include "engine_run.hpp"
#include "phantom/isochromat_set.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace vortiq::testing {
namespace {

// The phase per unit moment of position r (a fraction of the field of view `extent`).
double per_unit(double extent) { return extent * 2e-6 * pi * gyromagnetic_ratio; }

// Each case: the grid and its sub-voxels, optionally a gx file, and the expected positions of
// the fine points along each axis (fractions of the field of view), worked out by hand: sub-voxel
// o of s lies (o + 1/2) / s - 1/2 voxels from its voxel's centre, on the straight line from the
// voxel's position to its neighbour's on that side; past the ends of the grid the line goes on
// with the spacing of the end voxels, and along a one-voxel axis with a spacing of one voxel.
TEST(SubvoxelPositions, SpreadOverTheirOwnVoxelCentredOnItsPosition) {
  struct Case {
    const char *name;
    Int3 dim, sub;
    std::vector<float> gx_file; // empty: the generated map
    std::vector<double> x, y, z;
  };
  const Case cases[] = {
      {"one voxel along z, four sub-voxels",
       {1, 1, 1},
       {1, 1, 4},
       {},
       {0},
       {0},
       {-0.375, -0.125, 0.125, 0.375}},
      {"three voxels along y, the last one included",
       {1, 3, 1},
       {1, 3, 1},
       {},
       {0},
       {-4.0 / 9, -3.0 / 9, -2.0 / 9, -1.0 / 9, 0, 1.0 / 9, 2.0 / 9, 3.0 / 9, 4.0 / 9},
       {0}},
      {"x sub-voxels beside z ones: each axis keeps its own",
       {2, 1, 1},
       {2, 1, 3},
       {},
       {-0.625, -0.375, -0.125, 0.125},
       {0},
       {-1.0 / 3, 0, 1.0 / 3}},
      {"a map with uneven spacing",
       {3, 1, 1},
       {2, 1, 1},
       {0.0f, 0.1f, 0.3f},
       {-0.025, 0.025, 0.075, 0.15, 0.25, 0.35},
       {0},
       {0}},
      {"a reversed map",
       {2, 1, 1},
       {2, 1, 1},
       {0.25f, -0.25f},
       {0.375, 0.125, -0.125, -0.375},
       {0},
       {0}},
  };
  const Double3 fov{100, 200, 5};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int voxels = c.dim.x * c.dim.y * c.dim.z;
    MapPhantom p(c.dim, std::vector<float>(static_cast<std::size_t>(voxels), 1.0f));
    p.phantom.subvoxel_dim = c.sub;
    p.phantom.actual_dim = fov;
    if (!c.gx_file.empty())
      p.set(p.phantom.gx, "gx", c.gx_file);
    const IsochromatSet s = build_isochromat_set(p.phantom);
    const std::size_t nx = c.x.size(), ny = c.y.size(), nz = c.z.size();
    ASSERT_EQ(nx * ny * nz, static_cast<std::size_t>(voxels * c.sub.x * c.sub.y * c.sub.z));
    for (std::size_t k = 0; k < nx * ny * nz; ++k) {
      SCOPED_TRACE(k);
      const double x = c.x[k % nx], y = c.y[k / nx % ny], z = c.z[k / (nx * ny)];
      EXPECT_NEAR(s.gx[k], x * per_unit(fov.x), 1e-6 * per_unit(fov.x));
      EXPECT_NEAR(s.gy[k], y * per_unit(fov.y), 1e-6 * per_unit(fov.y));
      EXPECT_NEAR(s.gz[k], z * per_unit(fov.z), 1e-6 * per_unit(fov.z));
    }
  }
}

// A point set in place of the grid: every voxel's points at the same offsets from its centre (in
// voxels), voxel after voxel, each on the line to its neighbour as a sub-voxel is, and map values
// blended there as for a sub-voxel.
TEST(SubvoxelPositions, APointSetPlacesEveryVoxelsPointsAtItsOffsets) {
  const Int3 dim{3, 1, 1};
  MapPhantom p(dim, {1.0f, 2.0f, 4.0f});
  p.phantom.actual_dim = {90, 10, 5};
  p.phantom.subvoxel_dim = {5, 5, 5}; // unused beside a point set
  p.phantom.subvoxel_points = {{-0.25f, 0.0f, 0.375f}, {0.4f, -0.5f, 0.0f}};
  const IsochromatSet s = build_isochromat_set(p.phantom);
  ASSERT_GE(s.m0.size(), 6u);
  const Double3 &fov = p.phantom.actual_dim;
  // Voxel c of 3 lies at (c - 1) / 3 of the field of view along x; along the one-voxel y and z
  // axes the spacing is the whole field of view.
  const double x[6] = {-1 - 0.25, -1 + 0.4, -0.25, 0.4, 1 - 0.25, 1 + 0.4};
  const double y[2] = {0, -0.5}, z[2] = {0.375, 0};
  // pd blended towards the neighbour (the end voxels towards themselves).
  const double pd[6] = {1, 1 + 0.4 * 1, 2 - 0.25 * 1, 2 + 0.4 * 2, 4 - 0.25 * 2, 4};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(s.gx[k], x[k] / 3 * per_unit(fov.x), 1e-6 * per_unit(fov.x));
    EXPECT_NEAR(s.gy[k], y[k % 2] * per_unit(fov.y), 1e-6 * per_unit(fov.y));
    EXPECT_NEAR(s.gz[k], z[k % 2] * per_unit(fov.z), 1e-6 * per_unit(fov.z));
    EXPECT_NEAR(s.m0[k] / s.m0[0], pd[k], 1e-6);
  }
  p.phantom.subvoxel_points = {{0.5f, 0.0f, 0.0f}};
  try {
    build_isochromat_set(p.phantom);
    ADD_FAILURE() << "an offset at the voxel's edge was accepted";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Invalid sub-voxel point offset 0.500000: it must lie within the "
                           "voxel, in [-1/2, 1/2).");
  }
}

// The signal right after a 90 degree pulse and a z gradient of q turns across a slab, relative
// to the signal without the gradient, from a phantom built by the isochromat set builder.
std::complex<double> twisted_signal(Int3 dim, std::int32_t sub_z, double slab_mm, double q) {
  MapPhantom p(dim, std::vector<float>(static_cast<std::size_t>(dim.x * dim.y * dim.z), 1.0f));
  p.phantom.subvoxel_dim = {1, 1, sub_z};
  p.phantom.actual_dim = {256, 256, slab_mm};
  const auto signal = [&](double turns) {
    constexpr double duration = 1000; // us
    const double amplitude = turns / (gyromagnetic_ratio * 1e-6 * slab_mm * duration);
    SequenceBuilder b;
    b.axis("z", 0, 0, 1).hard_pulse(0, pi / 2, 20, 2);
    b.grad("z", 30, amplitude).grad("z", 30 + duration, 0).adc(1100, 1, 1);
    const EngineRun run = run_engine(build_isochromat_set(p.phantom), b.build());
    return run.solver->signals.at(0).at(0);
  };
  return signal(q) / signal(0);
}

// A slab of M equally spaced points centred at c (fractions of its extent) twisted by q turns
// gives exp(2 pi i q c) sin(pi q) / (M sin(pi q / M)); as M grows, the sinc of a continuous slab.
// The issue this mends: the one voxel of a 2D phantom put all its sub-voxels at one point, so no
// number of them could dephase through the slice.
TEST(SubvoxelPositions, ATwistAcrossASlabGivesTheDirichletKernel) {
  constexpr double q = 3.4; // turns across the whole slab
  const auto dirichlet = [](double turns, int points) {
    return std::sin(pi * turns) / (points * std::sin(pi * turns / points));
  };
  struct Case {
    Int3 dim;
    std::int32_t sub_z;
    double centre; // of the slab, as a fraction of the field of view along z
  };
  for (const Case &c :
       {Case{{16, 16, 1}, 1, 0}, Case{{16, 16, 1}, 2, 0}, Case{{16, 16, 1}, 7, 0},
        Case{{16, 16, 1}, 64, 0}, Case{{4, 4, 2}, 8, -0.25}, Case{{4, 4, 5}, 3, 0}}) {
    const int points = c.dim.z * c.sub_z;
    SCOPED_TRACE(points);
    const std::complex<double> expected =
        std::polar(1.0, 2 * pi * q * c.centre) * (points == 1 ? 1.0 : dirichlet(q, points));
    const std::complex<double> got = twisted_signal(c.dim, c.sub_z, 5, q);
    EXPECT_NEAR(got.real(), expected.real(), 2e-5);
    EXPECT_NEAR(got.imag(), expected.imag(), 2e-5);
  }
  // 4096 points: within 2e-6 of the continuous slab's sinc (the Dirichlet kernel differs from
  // it by about (pi q / M)^2 / 6 of its value), so the float32 phases set the tolerance.
  const double sinc = std::sin(pi * q) / (pi * q);
  const std::complex<double> got = twisted_signal({1, 1, 1}, 4096, 5, q);
  EXPECT_NEAR(got.real(), sinc, 2e-5);
  EXPECT_NEAR(got.imag(), 0.0, 2e-5);
}

} // namespace
} // namespace vortiq::testing
