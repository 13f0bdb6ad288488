// Gradient waveforms under the ramp rule, against a float64 reference written from the rule's
// statement alone: the amplitude from the last event at or before t, ramping linearly from the
// amplitude reached at that event, integrated by the trapezoid rule on a fine grid that holds
// every corner. Each table case is checked three ways: the walker's integration at uneven
// steps, the channel's corners, and the axis moments.
#include "timeline/gradient_waveform.hpp"
#include "timeline/kspace.hpp"
#include "timeline/timeline_sort.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vortiq {
namespace {

struct SetPoint {
  double time, value, risetime;
};

// The amplitude at t of one channel's set-points in time order: with `at_t` the events at t
// count (the value just after t), without they do not (just before).
double reference_amplitude(const std::vector<SetPoint> &events, double t, bool at_t) {
  double start = -std::numeric_limits<double>::infinity(), from = 0, target = 0, rise = 0;
  const auto value = [&](double x) {
    if (rise <= 0 || x >= start + rise)
      return target;
    return from + (target - from) * (x - start) / rise;
  };
  for (const SetPoint &e : events) {
    if (e.time > t || (e.time == t && !at_t))
      break;
    from = value(e.time);
    start = e.time;
    target = e.value;
    rise = e.risetime;
  }
  return value(t);
}

constexpr double grid_step = 0.25; // us; every time in the cases is a multiple
constexpr double grid_start = -400, grid_end = 600;

// The integral of the amplitude from grid_start (before every event) to every grid point.
class ReferenceMoment {
public:
  explicit ReferenceMoment(const std::vector<SetPoint> &events) : sums_{0.0} {
    for (double u = grid_start; u < grid_end; u += grid_step)
      sums_.push_back(sums_.back() + grid_step *
                                         (reference_amplitude(events, u, true) +
                                          reference_amplitude(events, u + grid_step, false)) /
                                         2);
  }
  double operator()(double t) const {
    return sums_.at(static_cast<std::size_t>(std::lround((t - grid_start) / grid_step)));
  }

private:
  std::vector<double> sums_;
};

struct RampCase {
  const char *name;
  std::vector<SetPoint> events;
};

const std::vector<RampCase> &ramp_cases() {
  static const std::vector<RampCase> cases{
      {"jump", {{10, 3, 0}, {60, -1, 0}}},
      {"trapezoid", {{10, 5, 100}, {310, 0, 100}}},
      {"ramp cut short by a new event", {{0, 10, 100}, {50, 0, 50}}},
      {"ramp ending exactly at an event", {{0, 4, 100}, {100, -2, 50}}},
      {"overlapping ramps", {{0, 10, 100}, {20, -5, 100}, {40, 8, 10}, {45, 0, 0}}},
      {"two events at one time", {{50, 2, 0}, {50, 7, 20}, {100, 7, 0}, {100, 0, 30}}},
      {"negative times", {{-200, 3, 50}, {-100, 0, 0}, {-50, -4, 100}, {20, 0, 20}}},
      {"a negative rise time is a jump", {{0, 2, 0}, {100, 5, -10}, {300, 0, 100}}},
      {"a ramp still running at the end", {{0, 0.5, 0}, {200, 6, 1000}}},
  };
  return cases;
}

CompiledSequence one_channel(const std::vector<SetPoint> &events, const GradAxis &axis) {
  CompiledSequence s;
  s.gradients["g"] = axis;
  for (const SetPoint &e : events)
    s.events.emplace_back(GradEvent{"g", e.time, e.value, e.risetime});
  sort_timeline(s.events);
  return s;
}

// Times to check at: every event and ramp end, either side of them, and between.
std::vector<double> probe_times(const std::vector<SetPoint> &events) {
  std::vector<double> times{grid_start + 1, 500};
  for (const SetPoint &e : events)
    for (double t : {e.time, e.time + e.risetime})
      for (double d : {-3.0, -grid_step, 0.0, grid_step, 7.5})
        if (t + d < grid_end)
          times.push_back(t + d);
  return times;
}

TEST(GradientRamp, MomentIsTheExactAreaForAnyIntegrationSteps) {
  for (const RampCase &c : ramp_cases()) {
    SCOPED_TRACE(c.name);
    const ReferenceMoment reference(c.events);
    for (double step : {1000.0, 33.25, 5.0, 0.75}) {
      GradientRamp ramp;
      ramp.integrate_to(grid_start);
      std::size_t next = 0;
      double t = grid_start;
      while (t < 500) {
        t = std::min(t + step, 500.0);
        while (next < c.events.size() && c.events[next].time <= t) {
          const SetPoint &e = c.events[next++];
          ramp.apply(GradEvent{"g", e.time, e.value, e.risetime});
        }
        ramp.integrate_to(t);
        // Rounding of sums of a few hundred terms of up to 10 x 1000.
        EXPECT_NEAR(ramp.moment, reference(t), 1e-9) << "at " << t;
      }
      EXPECT_NEAR(ramp.amplitude, reference_amplitude(c.events, 500, true), 1e-12);
    }
  }
}

TEST(ChannelWaveform, CornersGiveTheAmplitudeOnBothSidesOfEveryTime) {
  for (const RampCase &c : ramp_cases()) {
    SCOPED_TRACE(c.name);
    const CompiledSequence s = one_channel(c.events, {1, 0, 0});
    const Waveform w = channel_waveforms(s).at("g");
    for (std::size_t i = 1; i < w.corners.size(); ++i)
      EXPECT_LE(w.corners[i - 1].time, w.corners[i].time);
    for (double t : probe_times(c.events)) {
      EXPECT_NEAR(w.at(t, Side::right), reference_amplitude(c.events, t, true), 1e-12) << t;
      EXPECT_NEAR(w.at(t, Side::left), reference_amplitude(c.events, t, false), 1e-12) << t;
    }
  }
}

// Two channels on oblique axes: the axis waveforms and moments are the factor-weighted sums.
TEST(AxisMoments, AreTheWeightedIntegralsOfEveryChannel) {
  const GradAxis first{0.6, -0.8, 0}, second{0, 0.5, 2};
  for (const RampCase &a : ramp_cases())
    for (const RampCase &b : {ramp_cases()[1], ramp_cases()[4]}) {
      SCOPED_TRACE(std::string(a.name) + " with " + b.name);
      CompiledSequence s;
      s.gradients = {{"a", first}, {"b", second}};
      for (const SetPoint &e : a.events)
        s.events.emplace_back(GradEvent{"a", e.time, e.value, e.risetime});
      for (const SetPoint &e : b.events)
        s.events.emplace_back(GradEvent{"b", e.time + 30, e.value, e.risetime});
      sort_timeline(s.events);
      std::vector<SetPoint> shifted = b.events;
      for (SetPoint &e : shifted)
        e.time += 30;
      const ReferenceMoment reference_a(a.events), reference_b(shifted);
      const std::vector<AxisCorner> corners = axis_corners(s);
      const AxisMoments moments(corners);
      for (double t : probe_times(a.events)) {
        const double ma = reference_a(t), mb = reference_b(t);
        const Moment m = moments.at(t);
        EXPECT_NEAR(m[0], first.gx_factor * ma, 1e-9) << t;
        EXPECT_NEAR(m[1], first.gy_factor * ma + second.gy_factor * mb, 1e-9) << t;
        EXPECT_NEAR(m[2], second.gz_factor * mb, 1e-9) << t;
        const double ya = reference_amplitude(a.events, t, true);
        const double yb = reference_amplitude(shifted, t, true);
        EXPECT_NEAR(axis_waveforms(corners)[1].at(t, Side::right),
                    first.gy_factor * ya + second.gy_factor * yb, 1e-12)
            << t;
      }
    }
}

// The walker's channels: amplitudes and moments weighted by the axis factors, a ramp running
// until it reaches its target, and a channel without factors refused when it is weighed.
TEST(GradientChannels, WeighTheirRampsByTheAxisFactors) {
  CompiledSequence s;
  s.gradients = {{"a", {1, 0, 0.5}}, {"b", {0, 2, 0}}};
  GradientChannels channels(s);
  channels.apply({"a", 0, 4, 100});
  channels.apply({"b", 10, -1, 0});
  channels.advance_to(50);
  EXPECT_TRUE(channels.ramping());
  EXPECT_EQ(channels.amplitude(), (Moment{2, -2, 1}));
  EXPECT_EQ(channels.moment(), (Moment{50, -80, 25}));
  channels.advance_to(150);
  EXPECT_FALSE(channels.ramping());
  EXPECT_EQ(channels.moment(), (Moment{400, -280, 200}));
  channels.reset_moments();
  channels.advance_to(160);
  EXPECT_EQ(channels.moment(), (Moment{40, -20, 20}));
  channels.apply({"unknown", 170, 1, 0});
  EXPECT_THROW(channels.moment(), std::runtime_error);
}

} // namespace
} // namespace vortiq
