#include "engine_run.hpp"

#include "reference_solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vortiq::testing {

EngineRun run_engine(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence,
                     const RunOptions &options) {
  EngineRun run;
  run.solver = std::make_unique<Solver::Impl>(std::move(set), std::move(sequence));
  InfoText out;
  ::testing::internal::CaptureStderr();
  try {
    run.solver->run(options, out);
  } catch (const RunFailed &failure) {
    run.failure = failure;
  } catch (...) {
    run.output = out.str();
    run.errors = ::testing::internal::GetCapturedStderr();
    throw;
  }
  run.output = out.str();
  run.errors = ::testing::internal::GetCapturedStderr();
  return run;
}

namespace {
double full_scale(const IsochromatSet &set, std::size_t channel) {
  double s = 0;
  for (std::size_t i = 0; i < set.size(); ++i)
    s += std::abs(static_cast<double>(set.m0[i]) * set.b1_minus[channel].gain[i]);
  return s;
}
} // namespace

double reference_error(const IsochromatSet &set, std::shared_ptr<const CompiledSequence> seq,
                       const RunOptions &options) {
  const ReferenceResult ref = reference_run(set, *seq);
  const EngineRun run = run_engine(set, seq, options);
  EXPECT_FALSE(run.failure.has_value());
  double worst = 0;
  for (std::size_t c = 0; c < set.b1_minus.size(); ++c) {
    const Signal &engine = run.solver->signals[c];
    EXPECT_EQ(engine.size(), ref.signals[c].size()) << "channel " << c;
    double e = 0;
    for (std::size_t k = 0; k < std::min(engine.size(), ref.signals[c].size()); ++k)
      e = std::max(e, std::abs(engine[k] - ref.signals[c][k]));
    worst = std::max(worst, e / full_scale(set, c));
  }
  return worst;
}

} // namespace vortiq::testing
