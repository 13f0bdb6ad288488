// k-space from a timeline: what each pulse does by its nominal flip angle, and the position of
// every acquisition sample in a spin echo whose moments are known in closed form.
#include "common/physical_constants.hpp"
#include "timeline/kspace.hpp"
#include "timeline/timeline_sort.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <optional>
#include <vector>

namespace vortiq {
namespace {

// A rectangular pulse of n samples 10 us apart turning M by `degrees`, its phase advancing by
// `step` radians from sample to sample (a frequency offset).
RFEvent hard_pulse(double time, double degrees, int n = 10, double step = 0) {
  const double pitch = 10;
  const double amplitude = degrees * pi / 180 / (2 * pi * gyromagnetic_ratio * 1e-6 * n * pitch);
  RFEvent e;
  e.time = time;
  e.pitch = pitch;
  for (int i = 0; i < n; ++i)
    e.samples.push_back(std::polar(amplitude, step * i));
  return e;
}

TEST(PulseRole, FollowsTheNominalFlipAngle) {
  struct Case {
    RFEvent pulse;
    double degrees;
    PulseRole role;
  };
  const std::vector<Case> cases{
      {hard_pulse(0, 90), 90, PulseRole::excitation},
      {hard_pulse(0, 5), 5, PulseRole::excitation},
      {hard_pulse(0, 134.9), 134.9, PulseRole::excitation},
      {hard_pulse(0, 135.1), 135.1, PulseRole::refocusing},
      {hard_pulse(0, 180), 180, PulseRole::refocusing},
      {hard_pulse(0, 180, 64, 0.7), 180, PulseRole::refocusing}, // off resonance
      {hard_pulse(0, 90, 1), 90, PulseRole::excitation},
      {hard_pulse(0, 0), 0, PulseRole::none},
      {RFEvent{}, 0, PulseRole::none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_NEAR(nominal_flip_degrees(c.pulse), c.degrees, 1e-9);
    EXPECT_EQ(pulse_role(c.pulse), c.role);
  }
}

// Where a pulse acts: its stated centre, else the middle of its magnitude peak.
TEST(PulseRole, ReferenceTimeIsTheStatedCentreOrTheMagnitudePeak) {
  const auto pulse = [](std::vector<std::complex<double>> samples, std::optional<double> center) {
    RFEvent e;
    e.time = 100;
    e.pitch = 10;
    e.samples.assign(samples.begin(), samples.end());
    e.center = center;
    return e;
  };
  struct Case {
    const char *what;
    RFEvent pulse;
    double time;
  };
  const std::complex<double> j(0, 1);
  const std::vector<Case> cases{
      {"hard pulse: its middle", hard_pulse(100, 90, 7), 135.0},
      {"a ramp up: the last sample's middle", pulse({0.1, 0.2, 0.3, 0.4}, {}), 135.0},
      {"a symmetric pair at the top", pulse({0.5, 1.0, 1.0 * j, 0.5}, {}), 120.0},
      {"a plateau off the middle", pulse({1.0, 1.0, 1.0, 0.2, 0.1, 0.1}, {}), 115.0},
      {"the phase does not count", pulse({-0.2, 0.9 * j, -0.4}, {}), 115.0},
      {"a stated centre", pulse({0.1, 0.2, 0.3, 0.4}, 12.5), 112.5},
      {"all zero: the middle", pulse({0.0, 0.0}, {}), 110.0},
      {"no samples: the start", pulse({}, {}), 100.0},
  };
  for (const Case &c : cases)
    EXPECT_DOUBLE_EQ(pulse_reference_time(c.pulse), c.time) << c.what;
}

// A spin echo on gradients that jump, so every moment is a sum of rectangles: slice selection
// on z during the excitation with its rephaser, an x prephaser of area 400, the refocusing
// pulse, an empty and a zero pulse (which do nothing), and an x read-out of amplitude 1.
TEST(KSpace, CountsFromTheExcitationCentreAndNegatesAtRefocusing) {
  CompiledSequence s;
  s.gradients = {{"x", {1, 0, 0}}, {"z", {0, 0, 1}}};
  const auto grad = [&](const char *id, double t, double v) {
    s.events.emplace_back(GradEvent{id, t, v, 0});
  };
  s.events.emplace_back(ADEvent{-20, 2, 10, 1, 0, 0}); // before any pulse: x is 0.5 from -50
  grad("x", -50, 0.5);
  grad("x", 0, 0);
  grad("z", 0, 3);
  s.events.emplace_back(hard_pulse(0, 90)); // 0 .. 100, reference time 50
  grad("z", 100, -3);
  grad("z", 150, 0);
  grad("x", 200, 2);
  grad("x", 400, 0);
  s.events.emplace_back(hard_pulse(1000, 180)); // reference time 1050
  s.events.emplace_back(hard_pulse(1150, 0));
  s.events.emplace_back(RFEvent{1160, {}, 10, std::nullopt});
  grad("x", 1200, 1);
  s.events.emplace_back(ADEvent{1300, 4, 100, 1, 0, 0});
  s.events.emplace_back(ADEvent{1800, -3, 10, 1, 0, 0}); // no samples
  sort_timeline(s.events);

  const std::vector<Moment> k = kspace_positions(s);
  const std::vector<Moment> expected{{15, 0, 0},   {20, 0, 0},   {-300, 0, 0},
                                     {-200, 0, 0}, {-100, 0, 0}, {0, 0, 0}};
  ASSERT_EQ(k.size(), expected.size());
  for (std::size_t i = 0; i < k.size(); ++i)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(k[i][a], expected[i][a], 1e-12) << i << " " << a;
  // Between the prephaser and the refocusing pulse, and inside the excitation pulse.
  const KSpace kspace(s);
  EXPECT_NEAR(kspace.at(900)[0], 400, 1e-12);
  EXPECT_NEAR(kspace.at(75)[2], 75, 1e-12);
}

} // namespace
} // namespace vortiq
