// Trapezoids designed within a gradient system: every design against an exhaustive search over
// the raster (the shortest lobe that holds the area within the limits), and what cannot be met.
#include "hardware/trapezoid_design.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vortiq {
namespace {

using ::testing::HasSubstr;

ScannerSystem clinical() {
  ScannerSystem s;
  s.limits = {40.0, 150.0};
  return s;
}

// Within the limits, on the raster, with the area asked for.
void expect_valid(const Trapezoid &t, double area, const ScannerSystem &s) {
  const double raster = s.rasters.gradient;
  EXPECT_NEAR(t.area(), area, 1e-9 * std::max(1.0, std::abs(area)));
  for (double time : {t.rise, t.flat, t.fall})
    EXPECT_NEAR(std::remainder(time, raster), 0.0, 1e-9) << time;
  EXPECT_LE(std::abs(t.amplitude), *s.limits.max_gradient * (1 + 1e-12));
  if (t.rise > 0) {
    EXPECT_LE(std::abs(t.amplitude) / t.rise * 1e3, *s.limits.max_slew * (1 + 1e-12));
  }
}

// The shortest symmetric trapezoid (or triangle) of this area, by trying every rise and flat
// time on the raster up to 3 ms: the independent reference.
double shortest_by_search(double area, const ScannerSystem &s) {
  const double raster = s.rasters.gradient, g = *s.limits.max_gradient;
  const double slew = *s.limits.max_slew / 1e3;
  double best = std::numeric_limits<double>::infinity();
  for (int r = 1; r <= 300; ++r)
    for (int f = 0; f <= 300; ++f) {
      const double rise = r * raster, flat = f * raster;
      const double amplitude = std::abs(area) / (rise + flat);
      if (amplitude <= g * (1 + 1e-12) && amplitude / rise <= slew * (1 + 1e-12))
        best = std::min(best, 2 * rise + flat);
    }
  return best;
}

TEST(TrapezoidDesign, TheShortestLobeOfAnAreaMatchesAnExhaustiveSearch) {
  const ScannerSystem s = clinical();
  for (double area :
       {1.0, 100.0, 1000.0, -2500.0, 10666.0, 10667.0, 10700.0, 20000.0, -45678.9, 90000.0}) {
    SCOPED_TRACE(area);
    const Trapezoid t = design_trapezoid({.area = area}, s);
    expect_valid(t, area, s);
    EXPECT_EQ(t.rise, t.fall);
    EXPECT_DOUBLE_EQ(t.duration(), shortest_by_search(area, s));
    EXPECT_EQ(t.amplitude < 0, area < 0);
  }
}

TEST(TrapezoidDesign, AnAreaInADurationTakesTheShortestRampsThatFit) {
  const ScannerSystem s = clinical();
  struct Case {
    double area, duration;
  };
  for (const Case c :
       {Case{1000.0, 1000.0}, Case{-5000.0, 1000.0}, Case{30000.0, 1200.0}, Case{2.0, 20.0}}) {
    SCOPED_TRACE(c.area);
    const Trapezoid t = design_trapezoid({.area = c.area, .duration = c.duration}, s);
    expect_valid(t, c.area, s);
    EXPECT_DOUBLE_EQ(t.duration(), c.duration);
    // One raster shorter ramps would break a limit.
    const double shorter = t.rise - s.rasters.gradient;
    if (shorter > 0) {
      const double amplitude = std::abs(c.area) / (c.duration - shorter);
      EXPECT_GT(amplitude / shorter * 1e3, *s.limits.max_slew);
    }
  }
}

TEST(TrapezoidDesign, FlatTopsTakeTheShortestRamps) {
  const ScannerSystem s = clinical();
  const Trapezoid read = design_trapezoid({.flat_area = 9174.0, .flat_time = 1280.0}, s);
  EXPECT_DOUBLE_EQ(read.amplitude, 9174.0 / 1280.0);
  EXPECT_EQ(read.rise, 50.0); // 7.17 mT/m at 150 T/m/s: 47.8 us, up to the raster
  EXPECT_EQ(read.flat, 1280.0);
  EXPECT_DOUBLE_EQ(read.flat_area(), 9174.0);
  const Trapezoid given =
      design_trapezoid({.flat_time = 640.0, .amplitude = -20.0, .rise_time = 200.0}, s);
  EXPECT_EQ(given.amplitude, -20.0);
  EXPECT_EQ(given.rise, 200.0);
  EXPECT_EQ(given.fall, 200.0);
  const Trapezoid zero = design_trapezoid({.area = 0.0}, s);
  EXPECT_EQ(zero.amplitude, 0.0);
  EXPECT_EQ(zero.duration(), 20.0);
}

TEST(TrapezoidDesign, WhatCannotBeMetIsSaid) {
  ScannerSystem no_slew;
  no_slew.limits.max_gradient = 40.0;
  struct Case {
    TrapezoidRequest request;
    ScannerSystem system;
    const char *message;
  };
  const std::vector<Case> cases = {
      {{.area = 1000.0, .duration = 35.0},
       clinical(),
       "duration 35 us is not a whole number of 10 us"},
      {{.area = 50000.0, .duration = 500.0},
       clinical(),
       "no trapezoid of 500 us holds the area 50000 mT/m x us "
       "within the limits; the shortest lasts 1520 us"},
      {{.flat_time = 1000.0, .amplitude = 45.0},
       clinical(),
       "its amplitude of 45 mT/m exceeds max_gradient"},
      {{.flat_time = 1000.0, .amplitude = 30.0, .rise_time = 100.0},
       clinical(),
       "its ramps of 100 us slew at 300 T/m/s, "
       "beyond max_slew 150 T/m/s"},
      {{.area = 1000.0}, no_slew, "the system gives no max_slew: give rise_time"},
      {{.area = 1000.0, .flat_area = 5.0},
       clinical(),
       "give area (and a duration, or none for the shortest), "
       "flat_area and flat_time, or amplitude and flat_time"},
      {{.flat_time = 100.0}, clinical(), "give area"},
      {{.area = 1000.0, .rise_time = -10.0}, clinical(), "rise_time -10 us is not a whole number"},
  };
  for (const Case &c : cases)
    EXPECT_THAT([&] { design_trapezoid(c.request, c.system); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(c.message)))
        << c.message;
}

} // namespace
} // namespace vortiq
