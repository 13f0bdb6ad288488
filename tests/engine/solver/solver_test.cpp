// The run loop: progress lines, kernel and walker failures, stopping on SIGINT/SIGTERM,
// the queue between the threads, and the acquisition kernels' edge cases.
#include "common/errors.hpp"
#include "engine_run.hpp"
#include "reference_solver.hpp"
#include "solver/acquisition_kernels.hpp"
#include "solver/kernel_queue.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <sstream>
#include <thread>

namespace vortiq::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

IsochromatSet small_set(std::size_t n = 100, std::size_t channels = 1) {
  return make_isochromats(n, channels, [](std::size_t i, IsochromatSet &s) {
    s.b0[i] = 1e-4f * static_cast<float>(i % 13);
    s.gx[i] = 1e-3f * static_cast<float>(i % 17);
  });
}

TEST(SolverRun, EmptyTimelinePrintsTheFourProgressLines) {
  const EngineRun run = run_engine(small_set(), SequenceBuilder().build());
  EXPECT_THAT(run.output, MatchesRegex("info number of isochromats: 256\n"
                                       "info simulation started\\.\n"
                                       "info simulation finished\\.\n"
                                       "info time: [0-9]+msec\n"));
  ASSERT_EQ(run.solver->signals.size(), 1u);
  EXPECT_TRUE(run.solver->signals[0].empty());
}

TEST(SolverRun, InfoLinesComeInTimelineOrderAfterEarlierKernels) {
  SequenceBuilder b;
  b.info(0, "first").hard_pulse(10, 1, 10, 2).info(30, "pe: 1 / 2").adc(40, 3, 1).info(50, "x");
  const EngineRun run = run_engine(small_set(), b.build());
  EXPECT_THAT(run.output, ContainsRegex("started\\.\ninfo first\ninfo pe: 1 / 2\ninfo x\n"
                                        "info simulation finished\\."));
  EXPECT_EQ(run.solver->signals[0].size(), 3u);
  EXPECT_EQ(run.solver->statistics.kernels, 5u);
}

// A failure on the walker thread (here a negative point count) ends the run like a kernel
// failure after the kernels before it have run: RunFailed with the message and the sample
// counts, nothing on standard error, no closing lines, the signal so far kept. 100 kernels ahead
// of it fill the queue, so the walker has waited for room before it fails, and the run loop
// takes the last of them in a batch before it meets the failure.
TEST(SolverRun, WalkerFailureEndsTheRunAfterEarlierKernels) {
  SequenceBuilder b;
  b.hard_pulse(0, 1, 10, 1).adc(20, 4, 1);
  for (int i = 0; i < 100; ++i)
    b.info(100 + i, "line " + std::to_string(i));
  b.adc(200, -1, 1).info(300, "never");
  const EngineRun run = run_engine(small_set(), b.build());
  ASSERT_TRUE(run.failure.has_value());
  EXPECT_STREQ(run.failure->what(), "Acquisition at 200 us has a negative number of points: -1.");
  EXPECT_EQ(run.failure->samples_held, 4u);
  EXPECT_EQ(run.failure->samples_expected, 4u); // negative counts add nothing
  EXPECT_EQ(run.errors, "");
  EXPECT_THAT(run.output, HasSubstr("info line 99\n"));
  EXPECT_THAT(run.output, Not(HasSubstr("never")));
  EXPECT_THAT(run.output, Not(HasSubstr("finished")));
  EXPECT_EQ(run.solver->signals[0].size(), 4u);
}

TEST(KernelQueue, ClosingReleasesAProducerWaitingForRoom) {
  KernelQueue queue;
  auto info = std::make_shared<InfoKernel>("x");
  for (std::size_t i = 0; i < KernelQueue::capacity; ++i)
    ASSERT_TRUE(queue.push(info));
  auto blocked = std::async(std::launch::async, [&] { return queue.push(info); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  queue.close();
  EXPECT_FALSE(blocked.get());
  std::shared_ptr<const Kernel> k;
  EXPECT_FALSE(queue.pop(k, std::chrono::milliseconds(1)));
}

TEST(KernelQueue, FailureArrivesAfterTheKernelsBeforeIt) {
  KernelQueue queue;
  auto info = std::make_shared<InfoKernel>("x");
  queue.push(info);
  queue.fail(std::make_exception_ptr(std::runtime_error("set-up failed")));
  std::shared_ptr<const Kernel> k;
  ASSERT_TRUE(queue.pop(k, std::chrono::milliseconds(1)));
  EXPECT_EQ(k, info);
  EXPECT_THROW(queue.pop(k, std::chrono::milliseconds(1)), std::runtime_error);
}

// A long run, stopped by a signal: Interrupted with the signal's number and name, within a
// fraction of a second, the previous handler back in place afterwards.
class StopSignal : public ::testing::TestWithParam<int> {};

extern "C" void previous_handler(int) {}

TEST_P(StopSignal, StopsTheRunAndRestoresThePreviousHandler) {
  const int signal_number = GetParam();
  struct sigaction mine {
  }, old{};
  mine.sa_handler = previous_handler;
  sigemptyset(&mine.sa_mask);
  sigaction(signal_number, &mine, &old);
  SequenceBuilder b;
  for (int i = 0; i < 4000; ++i)
    b.hard_pulse(i * 1000.0, 0.1, 256, 256).adc(i * 1000.0 + 500, 256, 1);
  Solver::Impl solver(small_set(8192), b.build());
  InfoText out;
  std::thread killer([signal_number] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::raise(signal_number);
  });
  // The whole run takes seconds even on many cores; an interrupt that did not stop it would
  // let it finish, which the failure below reports.
  try {
    solver.run({}, out);
    ADD_FAILURE() << "the run was not interrupted";
  } catch (const Interrupted &e) {
    EXPECT_EQ(e.signal_number, signal_number);
    EXPECT_STREQ(e.what(), signal_number == SIGINT ? "Simulation interrupted by SIGINT."
                                                   : "Simulation interrupted by SIGTERM.");
  }
  killer.join();
  EXPECT_THAT(out.str(), Not(HasSubstr("finished")));
  struct sigaction now {};
  sigaction(signal_number, &old, &now);
  EXPECT_EQ(now.sa_handler, previous_handler);
}

INSTANTIATE_TEST_SUITE_P(SolverRun, StopSignal, ::testing::Values(SIGINT, SIGTERM));

// A process that ignores SIGINT (a job started in the background of a shell) keeps ignoring it
// during a run.
TEST(SolverRun, IgnoredInterruptStaysIgnored) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old);
  SequenceBuilder b;
  for (int i = 0; i < 100; ++i)
    b.hard_pulse(i * 1000.0, 0.1, 256, 256);
  Solver::Impl solver(small_set(8192), b.build());
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::raise(SIGINT);
  });
  InfoText out;
  EXPECT_NO_THROW(solver.run({}, out));
  interrupter.join();
  EXPECT_THAT(out.str(), HasSubstr("info simulation finished."));
  struct sigaction now {};
  sigaction(SIGINT, &old, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

// A caller's own stop flag stops the run as a signal would, its value naming the signal.
TEST(SolverRun, TheCallersStopFlagStopsTheRun) {
  SequenceBuilder b;
  for (int i = 0; i < 100; ++i)
    b.hard_pulse(i * 1000.0, 0.1, 256, 256);
  Solver::Impl solver(small_set(8192), b.build());
  const int stop = SIGTERM;
  InfoText out;
  EXPECT_THAT([&] { solver.run({.stop = &stop}, out); },
              ::testing::ThrowsMessage<Interrupted>("Simulation interrupted by SIGTERM."));
  EXPECT_THAT(out.str(), Not(HasSubstr("finished")));
}

TEST(SolverRun, ReservesEverySampleAndNeedsASequence) {
  SequenceBuilder b;
  b.adc(0, 70, 1).adc(100, 30, 1).adc(200, -4, 1);
  const Solver::Impl solver(small_set(10, 2), b.build());
  ASSERT_EQ(solver.signals.size(), 2u);
  EXPECT_GE(solver.signals[1].capacity(), 100u);
  EXPECT_THAT([] { Solver(small_set(), nullptr); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  "A simulation needs a sequence: none was given."));
}

// Acquisition edge cases, each against the float64 reference where there is a signal.
TEST(Acquisition, EdgeCases) {
  SequenceBuilder b;
  b.hard_pulse(0, 1.2, 20, 4)
      .adc(100, 0, 1)
      .adc(110, 1, 1)
      .adc(120, 65, 2, 0.7)
      .adc(300, 20, 1, 0, 0, 3.0);
  const auto seq = b.build();
  const IsochromatSet set = small_set(300, 2);
  const EngineRun run = run_engine(set, seq);
  const ReferenceResult ref = reference_run(set, *seq);
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(run.solver->signals[c].size(), 86u);
    for (std::size_t k = 0; k < 86; ++k)
      EXPECT_NEAR(std::abs(run.solver->signals[c][k] - ref.signals[c][k]), 0, 300 * 1e-5) << k;
  }
  // No isochromats at all: every window still appends its samples, all zero.
  const EngineRun empty = run_engine(make_isochromats(0, 1, [](auto, auto &) {}), seq);
  ASSERT_EQ(empty.solver->signals[0].size(), 86u);
  EXPECT_EQ(empty.solver->signals[0][40], std::complex<double>(0, 0));
  // No receive channel: no signals.
  EXPECT_TRUE(run_engine(small_set(10, 0), seq).solver->signals.empty());
}

// The constant and the arbitrary class agree for the same steady gradient (the arbitrary one
// forced by an event inside the window that changes nothing); both match to float rounding.
TEST(Acquisition, ConstantAndArbitraryClassesAgree) {
  for (int points : {7, 64, 100}) {
    SequenceBuilder constant, arbitrary;
    for (SequenceBuilder *b : {&constant, &arbitrary})
      b->axis("x", 1, 0, 0).grad("x", 0, 2.0).hard_pulse(0, 1.5, 40, 8).adc(100, points, 3);
    arbitrary.grad("x", 101, 2.0);
    const IsochromatSet set = small_set(500);
    const EngineRun a = run_engine(set, constant.build());
    const EngineRun b = run_engine(set, arbitrary.build());
    for (int k = 0; k < points; ++k)
      EXPECT_NEAR(std::abs(a.solver->signals[0][k] - b.solver->signals[0][k]), 0, 500 * 1e-6)
          << points << " " << k;
  }
}

// Filler isochromats (m0 0, rates -1) keep zero magnetisation through pulses.
TEST(Bloch, FillerIsochromatsStayAtZero) {
  SequenceBuilder b;
  b.hard_pulse(0, 1.5, 100, 50).hard_pulse(1000, 3.1, 100, 50);
  const EngineRun run = run_engine(small_set(10), b.build());
  for (std::size_t i = 10; i < 256; ++i) {
    EXPECT_EQ(run.solver->set.mx[i], 0.0f);
    EXPECT_EQ(run.solver->set.my[i], 0.0f);
    EXPECT_EQ(run.solver->set.mz[i], 0.0f);
  }
}

} // namespace
} // namespace vortiq::testing
