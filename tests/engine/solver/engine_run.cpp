#include "engine_run.hpp"

#include <gtest/gtest.h>

namespace vortiq::testing {

EngineRun run_engine(IsochromatSet set, std::shared_ptr<const Sequence::Impl> sequence,
                     const KernelPath *path) {
  EngineRun run;
  run.solver = std::make_unique<Solver::Impl>(std::move(set), std::move(sequence));
  if (path != nullptr)
    run.solver->kernel_path = path;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    run.solver->run();
  } catch (...) {
    run.output = ::testing::internal::GetCapturedStdout();
    run.errors = ::testing::internal::GetCapturedStderr();
    throw;
  }
  run.output = ::testing::internal::GetCapturedStdout();
  run.errors = ::testing::internal::GetCapturedStderr();
  return run;
}

} // namespace vortiq::testing
