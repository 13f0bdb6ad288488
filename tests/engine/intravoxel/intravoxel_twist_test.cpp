// The twist across a voxel between RF pulses, read from the solver's own walk: spoilers,
// crushers, balanced and unbalanced gradients, ramps, gradients during a pulse, pulses the walk
// skips. Expected moments are trapezoid areas worked out by hand.
#include "intravoxel/intravoxel_sampling.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vortiq::testing {
namespace {

using Moments = std::vector<std::array<double, 3>>;

// A trapezoid on `id` from t: ramp r, plateau p, amplitude a (area a (p + r)).
void trapezoid(SequenceBuilder &b, const std::string &id, double t, double r, double p, double a) {
  b.grad(id, t, a, r).grad(id, t + r + p, 0, r);
}

SequenceBuilder three_axes() {
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).axis("y", 0, 1, 0).axis("z", 0, 0, 1);
  return b;
}

void expect_moments(const Moments &got, const Moments &expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t p = 0; p < got.size(); ++p)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(got[p][a], expected[p][a], 1e-9 * (1 + std::abs(expected[p][a])))
          << "period " << p << " axis " << a;
}

TEST(RfPeriodMoments, CountFromPulseCentreToPulseCentre) {
  struct Case {
    const char *name;
    SequenceBuilder sequence;
    Moments expected;
  };
  std::vector<Case> cases;
  {
    // Three repetitions with a read-out spoiler of area 1000 on x (ramps included).
    SequenceBuilder b = three_axes();
    for (int n = 0; n < 3; ++n) {
      b.hard_pulse(n * 10000, 0.2, 100, 10);
      trapezoid(b, "x", n * 10000 + 2000, 100, 900, 1);
    }
    cases.push_back({"spoiled gradient echo", b, {{1000, 0, 0}, {1000, 0, 0}}});
  }
  {
    // Slice-selective pulses under a plateau of 1 (area 2050 from a pulse's centre to the end
    // of its ramp, and as much before it). Rewound after the pulse only, a repetition keeps
    // half the slice gradient's area; with a prephaser of the same area as well, none.
    for (const bool prephased : {false, true}) {
      SequenceBuilder b = three_axes();
      for (int n = 0; n < 3; ++n) {
        if (prephased)
          trapezoid(b, "z", n * 10000 - 2300, 100, 1950, -1);
        trapezoid(b, "z", n * 10000 - 100, 100, 4000, 1);
        b.hard_pulse(n * 10000, 0.2, 4000, 40);
        trapezoid(b, "z", n * 10000 + 4100, 100, 1950, -1);
      }
      const double left = prephased ? 0 : 2050;
      cases.push_back({prephased ? "slice selection, balanced" : "slice selection, rewound",
                       b,
                       {{0, 0, left}, {0, 0, left}}});
    }
  }
  {
    // A pulse that starts inside the previous one is skipped, as a run skips it: one period.
    SequenceBuilder b = three_axes();
    b.hard_pulse(0, 0.2, 100, 10).hard_pulse(50, 0.2, 100, 10).hard_pulse(1000, 0.2, 100, 10);
    trapezoid(b, "y", 300, 0, 200, 2);
    cases.push_back({"a swallowed pulse", b, {{0, 400, 0}}});
  }
  {
    // A gradient on an oblique id counts on every axis it drives.
    SequenceBuilder b;
    b.axis("read", 0.6, 0.8, 0).hard_pulse(0, 0.2, 10, 1).hard_pulse(5000, 0.2, 10, 1);
    trapezoid(b, "read", 1000, 0, 500, 2);
    cases.push_back({"oblique gradient", b, {{600, 800, 0}}});
  }
  {
    SequenceBuilder b = three_axes();
    b.hard_pulse(0, 0.2, 10, 1);
    trapezoid(b, "x", 100, 10, 100, 1);
    cases.push_back({"one pulse: no period", b, {}});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_moments(rf_period_moments(*c.sequence.build()), c.expected);
  }
}

// Turns per voxel: gamma 1e-6 M FOV / N along each axis, the largest of any period; auto places
// ceil(samples per turn x turns) along every twisted axis, and an axis with fewer is
// under-sampled.
TEST(IntravoxelTwist, TurnsPerVoxelAndTheSubvoxelsTheyNeed) {
  const double turn = 1 / (gyromagnetic_ratio * 1e-6); // moment of one turn across 1 mm
  const Int3 dim{128, 64, 1};
  const Double3 fov{128, 128, 5}; // voxels of 1 mm, 2 mm and 5 mm
  struct Case {
    const char *name;
    Moments moments;
    std::array<double, 3> turns;
    Int3 chosen;           // at 32 per turn
    Int3 given;            // explicit sub-voxels ...
    unsigned undersampled; // ... and the axes where they fall short
  };
  const Case cases[] = {
      {"none", {{0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 0},
      {"balanced to rounding", {{1e-12, -1e-13, 0}}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, 0},
      {"x and z together",
       {{2 * turn, 0, 0.5 * turn}, {2 * turn, 0, 0.5 * turn}},
       {2, 0, 2.5},
       {40, 1, 80},
       {64, 8, 8},
       4},
      {"opposite signs", {{turn, 0, 0}, {-2 * turn, 0, 0}}, {2, 0, 0}, {64, 1, 1}, {8, 8, 1}, 1},
      {"crushers on z, spoiler on x",
       {{0, 0, turn}, {2.01 * turn, 0, turn}},
       {2.01, 0, 5},
       {40, 1, 160},
       {1, 1, 1},
       5},
      {"a little over a whole count is rounding",
       {{(2 + 1e-9) * turn, 0, 0}},
       {2, 0, 0},
       {64, 1, 1},
       {64, 1, 1},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const IntravoxelTwist t = intravoxel_twist(c.moments, dim, fov);
    EXPECT_EQ(t.periods, c.moments.size());
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(t.turns[a], c.turns[a], 1e-8) << a;
    const Int3 chosen = auto_subvoxels(t, 32);
    EXPECT_EQ(chosen.x, c.chosen.x);
    EXPECT_EQ(chosen.y, c.chosen.y);
    EXPECT_EQ(chosen.z, c.chosen.z);
    EXPECT_EQ(undersampled_axes(t, c.given, 32), c.undersampled);
    EXPECT_EQ(undersampled_axes(t, chosen, 32), 0u);
  }
}

// The period that twists most gives the direction; the twist is along one direction when every
// other period's lies along it (opposite signs and smaller multiples included) or is negligible.
TEST(IntravoxelTwist, TheLargestTwistAndWhetherAllLieAlongIt) {
  const double turn = 1 / (gyromagnetic_ratio * 1e-6); // moment of one turn across 1 mm
  const Int3 dim{1, 1, 1};
  const Double3 fov{1, 1, 1};
  struct Case {
    const char *name;
    Moments moments;
    std::array<double, 3> largest;
    bool parallel;
  };
  const Case cases[] = {
      {"one period", {{2 * turn, 0, 0.5 * turn}}, {2, 0, 0.5}, true},
      {"multiples and opposite signs",
       {{turn, 0, 0.25 * turn}, {-4 * turn, 0, -turn}, {1e-9, 0, 0}},
       {-4, 0, -1},
       true},
      {"crushers on z, then a spoiler on x", {{0, 0, turn}, {2 * turn, 0, turn}}, {2, 0, 1}, false},
      {"none", {}, {0, 0, 0}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const IntravoxelTwist t = intravoxel_twist(c.moments, dim, fov);
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(t.largest[a], c.largest[a], 1e-9) << a;
    EXPECT_EQ(t.parallel, c.parallel);
  }
}

// Within the cap the grid is the uncapped one; above it, that of the largest samples per turn
// whose grid fits: one more sample anywhere would pass the cap.
TEST(IntravoxelTwist, TheCapKeepsTheGridWithinItsPointsPerVoxel) {
  IntravoxelTwist t;
  t.turns = {2.01, 0, 5};
  const auto count = [](const Int3 &c) { return c.x * c.y * c.z; };
  const Int3 full = auto_subvoxels(t, 32);
  EXPECT_EQ(count(capped_subvoxels(t, 32, count(full))), count(full));
  for (const std::int32_t cap : {1, 7, 64, 1000}) {
    SCOPED_TRACE(cap);
    const Int3 c = capped_subvoxels(t, 32, cap);
    EXPECT_LE(count(c), cap);
    EXPECT_GE(count(c), 1);
    EXPECT_GT(count(Int3{c.x + 1, c.y, c.z + 1}), cap);
  }
}

} // namespace
} // namespace vortiq::testing
