// The timeline walker: exact ramp integration, the kernels it makes from each kind of event,
// the events it consumes inside pulses and windows, and its errors.
#include "solver/acquisition_kernels.hpp"
#include "solver/bloch_kernel.hpp"
#include "solver/move_kernel.hpp"
#include "solver/timeline_walker.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vortiq::testing {
namespace {

using ::testing::HasSubstr;

// Moment of one channel after feeding it events and integrating up to `until` in the given
// steps.
double integrated(const std::vector<GradEvent> &events, const std::vector<double> &steps) {
  GradientRamp ramp;
  std::size_t next = 0;
  for (double t : steps) {
    while (next < events.size() && events[next].time <= t)
      ramp.apply(events[next++]);
    ramp.integrate_to(t);
  }
  return ramp.moment;
}

// A trapezoid (ramp 100 us up to 5, plateau 200 us, ramp down) has area 5 x (200 + 100) = 1500
// whatever the integration points; a ramp cut short by a new event ramps on from the
// amplitude it reached.
TEST(GradientIntegration, TrapezoidAreaIsExactForAnySpacing) {
  const std::vector<GradEvent> trapezoid{{"x", 10, 5, 100}, {"x", 310, 0, 100}};
  for (const std::vector<double> &steps : {std::vector<double>{500},
                                           {37.5, 110, 250, 333.3, 500},
                                           {10, 60, 110, 410, 500},
                                           {1, 2, 3, 4, 5, 6, 7, 8, 9, 500}}) {
    EXPECT_NEAR(integrated(trapezoid, steps), 1500.0, 1e-9);
  }
  // Up towards 10 over 100 us, interrupted at 50 (amplitude 5) by a ramp to 0 over 50 us:
  // areas 125 + 125.
  const std::vector<GradEvent> cut{{"x", 0, 10, 100}, {"x", 50, 0, 50}};
  EXPECT_NEAR(integrated(cut, {20, 70, 300}), 250.0, 1e-9);
  // A jump holds its value: 3 x 40.
  EXPECT_NEAR(integrated({{"x", 10, 3, 0}}, {25, 50}), 120.0, 1e-12);
}

std::vector<std::shared_ptr<const Kernel>> walk(const SequenceBuilder &b,
                                                const WalkMotion &motion = {}) {
  const auto seq = b.build();
  TimelineWalker walker(*seq, nullptr, motion);
  std::vector<std::shared_ptr<const Kernel>> kernels;
  while (auto k = walker.next_kernel())
    kernels.push_back(k);
  return kernels;
}

template <class K> const K &as(const std::shared_ptr<const Kernel> &k) {
  const auto *p = dynamic_cast<const K *>(k.get());
  if (p == nullptr)
    throw std::runtime_error("unexpected kernel class");
  return *p;
}

TEST(TimelineWalker, GradientsAloneMakeNoKernelAndInfoMakesOne) {
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).grad("x", 0, 1, 10).grad("x", 100, 0);
  EXPECT_TRUE(walk(b).empty());
  b.info(50, "pe: 1 / 2");
  const auto kernels = walk(b);
  ASSERT_EQ(kernels.size(), 1u);
  EXPECT_EQ(as<InfoKernel>(kernels[0]).text(), "pe: 1 / 2");
}

// The RF set-up: free interval and moment to the pulse, per-sample moments from the exact
// event times (a jump halfway through sample 1), angles and phases of the samples.
TEST(TimelineWalker, RfSetUpIntegratesGradientsPerSample) {
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).axis("z", 0, 0, 2);
  b.grad("x", 0, 2).grad("z", 125, 1);
  b.rf(100, {{0, 3}, {4, 0}, {0, 0}}, 10).grad("x", 115, 0);
  const auto kernels = walk(b);
  ASSERT_EQ(kernels.size(), 1u);
  const auto &k = as<BlochEquationKernel>(kernels[0]);
  EXPECT_FLOAT_EQ(k.free_time(), 100.f);
  EXPECT_FLOAT_EQ(k.free_moment()[0], 200.f);
  EXPECT_FLOAT_EQ(k.pitch(), 10.f);
  const auto &s = k.samples();
  ASSERT_EQ(s.kx.size(), 3u);
  EXPECT_FLOAT_EQ(s.kx[0], 20.f);
  EXPECT_FLOAT_EQ(s.kx[1], 10.f); // x switched off at 115
  EXPECT_FLOAT_EQ(s.kx[2], 0.f);
  EXPECT_FLOAT_EQ(s.kz[2], 2.f * 5.f); // z on from 125, factor 2
  EXPECT_FLOAT_EQ(s.rf_angle[0], 30.f);
  EXPECT_FLOAT_EQ(s.rf_phase[0], 1.5707964f);
  EXPECT_FLOAT_EQ(s.rf_angle[1], 40.f);
  EXPECT_FLOAT_EQ(s.rf_phase[1], 0.f);
  EXPECT_FLOAT_EQ(s.rf_angle[2], 0.f);
}

// Acquisition, RF and info events that start inside a pulse or a window are consumed.
TEST(TimelineWalker, EventsInsidePulsesAndWindowsAreDropped) {
  SequenceBuilder b;
  b.hard_pulse(0, 1, 100, 10).adc(50, 4, 1).info(60, "lost").hard_pulse(99, 1, 10, 1);
  b.adc(200, 10, 10).adc(250, 5, 1).info(289, "lost too").adc(290, 2, 1).info(300, "kept");
  const auto kernels = walk(b);
  ASSERT_EQ(kernels.size(), 4u);
  as<BlochEquationKernel>(kernels[0]);
  as<ArbitraryGradientAcquisitionKernel>(kernels[1]); // it consumed events: arbitrary
  as<ConstantGradientAcquisitionKernel>(kernels[2]);  // at 290: the window ended at 290
  EXPECT_EQ(as<InfoKernel>(kernels[3]).text(), "kept");
}

TEST(TimelineWalker, AcquisitionClassFollowsTheGradients) {
  SequenceBuilder plateau;
  plateau.axis("x", 1, 0, 0).axis("y", 0, 1, 0).grad("x", 0, 3, 20).grad("y", 0, -1);
  plateau.adc(100, 8, 2, 0.5, 1.5, 4);
  auto kernels = walk(plateau);
  ASSERT_EQ(kernels.size(), 1u);
  const auto &c = as<ConstantGradientAcquisitionKernel>(kernels[0]);
  EXPECT_FLOAT_EQ(c.free_time(), 100.f);
  EXPECT_FLOAT_EQ(c.free_moment()[0], 3.f * 90.f); // ramp area 30 + plateau 240
  EXPECT_FLOAT_EQ(c.free_moment()[1], -100.f);
  EXPECT_FLOAT_EQ(c.gradient()[0], 3.f);
  EXPECT_FLOAT_EQ(c.gradient()[1], -1.f);
  EXPECT_FLOAT_EQ(c.receiver().phase, 0.5f);
  EXPECT_FLOAT_EQ(c.receiver().frequency, 1.5f);
  EXPECT_DOUBLE_EQ(c.receiver().factor, 4.0);
  EXPECT_EQ(c.receiver().points, 8);

  SequenceBuilder ramping; // a ramp still running when the window opens
  ramping.axis("x", 1, 0, 0).grad("x", 90, 3, 20).adc(100, 8, 2);
  as<ArbitraryGradientAcquisitionKernel>(walk(ramping).at(0));

  SequenceBuilder backwards; // a rise time below 0 is a jump: steady at the new amplitude
  backwards.axis("x", 1, 0, 0).grad("x", 0, 1).grad("x", 50, 3, -20).adc(100, 8, 2);
  kernels = walk(backwards);
  const auto &jumped = as<ConstantGradientAcquisitionKernel>(kernels.at(0));
  EXPECT_FLOAT_EQ(jumped.gradient()[0], 3.f);
  EXPECT_FLOAT_EQ(jumped.free_moment()[0], 50.f + 3.f * 50.f);

  SequenceBuilder touched; // an event inside the window, even one that changes nothing
  touched.axis("x", 1, 0, 0).grad("x", 0, 3).grad("x", 105, 3).adc(100, 8, 2);
  kernels = walk(touched);
  const auto &a = as<ArbitraryGradientAcquisitionKernel>(kernels.at(0));
  EXPECT_FLOAT_EQ(a.moments().kx[0], 300.f); // absolute: first sample of a tail group
  EXPECT_FLOAT_EQ(a.moments().kx[7], 6.f);   // the step from sample 6
  EXPECT_FLOAT_EQ(a.free_time(), 100.f);
}

// A moving phantom's windows under steady gradients: a translation keeps the constant class
// (its phase is common to all), flow and a slow turn take the quadratic one, a fast turn the
// arbitrary one; a pulse is followed by a move of flowing isochromats over its span.
TEST(TimelineWalker, MovingPhantomsTakeTheClassTheirMomentsAllow) {
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).hard_pulse(0, 1, 10, 2).grad("x", 20, 4).adc(100, 200, 5);
  const auto path = [](double degrees_per_ms) { // a turn (and a shift) at a steady rate
    return std::make_shared<const RigidMotion>(
        std::vector<MotionRow>{{0, {0, 0, 0}, {0, 0, 0}},
                               {1e5, {200, 100, 0}, {0, 0, 100 * degrees_per_ms * pi / 180}}},
        std::nullopt);
  };
  const auto window = [&](const WalkMotion &motion) { return walk(b, motion).back(); };
  // The kernels are held while their references are read.
  const auto translated_window = window({path(0), false});
  const auto &translated = as<ConstantGradientAcquisitionKernel>(translated_window);
  EXPECT_EQ(translated.common_phase().size(), 200u);
  const auto flowing_window = window({nullptr, true});
  const auto &flowing = as<QuadraticGradientAcquisitionKernel>(flowing_window);
  ASSERT_TRUE(flowing.first_moment());
  // The first moment about the pulse's end (10 us) of 4 mT/m from 20 us: at the first sample
  // (100 us) 4 (90^2 - 10^2) / 2, then slope 4 x 5 x (90 + ...) per sample, curvature 4 x 25 / 2.
  EXPECT_FLOAT_EQ(flowing.first_moment()->start[0], 4.f * (90.f * 90.f - 10.f * 10.f) / 2.f);
  EXPECT_NEAR(flowing.first_moment()->curvature[0], 50.0, 1e-9);
  EXPECT_NEAR(flowing.moment().curvature[0], 0.0, 1e-9);
  as<QuadraticGradientAcquisitionKernel>(window({path(0.01), false})); // 10 degrees/s
  as<ArbitraryGradientAcquisitionKernel>(window({path(200), false}));  // 200 000 degrees/s
  const auto kernels = walk(b, {nullptr, true});
  ASSERT_EQ(kernels.size(), 3u);
  EXPECT_DOUBLE_EQ(as<MoveKernel>(kernels[1]).span(), 10.0);
}

// The moment encoding of the arbitrary class: inside full 64-blocks the first eight samples
// absolute and the rest steps over eight samples; in the tail every eighth absolute and the
// rest steps over one.
TEST(TimelineWalker, ArbitraryMomentsAreEncodedForTheKernelBlocks) {
  std::vector<double> v(150);
  for (std::size_t k = 0; k < v.size(); ++k)
    v[k] = 1000.0 + 0.5 * static_cast<double>(k * k);
  const AlignedVector<float> e = encode_moments(v);
  ASSERT_EQ(e.size(), 150u);
  for (std::size_t k : {0u, 7u, 64u, 71u, 128u, 136u, 144u})
    EXPECT_FLOAT_EQ(e[k], static_cast<float>(v[k])) << k;
  for (std::size_t k : {8u, 63u, 72u, 127u})
    EXPECT_FLOAT_EQ(e[k], static_cast<float>(v[k] - v[k - 8])) << k;
  for (std::size_t k : {129u, 135u, 149u})
    EXPECT_FLOAT_EQ(e[k], static_cast<float>(v[k] - v[k - 1])) << k;
}

// Events before time 0: the walk starts at the earliest one, so the first free interval is
// not negative (relaxation factors above 1 would make the magnetisation grow).
TEST(TimelineWalker, WalkStartsAtTheEarliestEventWhenItIsNegative) {
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).grad("x", -300, 2).hard_pulse(-100, 1, 10, 1);
  const auto kernels = walk(b);
  const auto &k = as<BlochEquationKernel>(kernels.at(0));
  EXPECT_FLOAT_EQ(k.free_time(), 200.f);
  EXPECT_FLOAT_EQ(k.free_moment()[0], 400.f);
}

TEST(TimelineWalker, InvalidEventsFailWithClearMessages) {
  SequenceBuilder negative;
  negative.adc(100, -5, 1);
  EXPECT_THAT([&] { walk(negative); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  HasSubstr("Acquisition at 100 us has a negative number of points: -5.")));
  SequenceBuilder backwards;
  backwards.adc(100, 4, -2);
  EXPECT_THAT([&] { walk(backwards); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  "Acquisition at 100 us has a negative sample spacing: -2."));
  SequenceBuilder backwards_pulse;
  backwards_pulse.rf(50, {{1, 0}}, -10);
  EXPECT_THAT([&] { walk(backwards_pulse); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  "RF pulse at 50 us has a negative sample spacing: -10."));
  SequenceBuilder unknown; // a gradient id without axis factors
  unknown.grad("q", 0, 1).hard_pulse(10, 1, 10, 1);
  EXPECT_THAT([&] { walk(unknown); },
              ::testing::ThrowsMessage<std::runtime_error>("Error: No such gradient id: \"q\"."));
}

} // namespace
} // namespace vortiq::testing
