#include "engine_run.hpp"

#include <gtest/gtest.h>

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

} // namespace vortiq::testing
