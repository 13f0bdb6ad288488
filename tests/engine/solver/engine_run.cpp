#include "engine_run.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vortiq::testing {

EngineRun run_engine(IsochromatSet set, std::shared_ptr<const CompiledSequence> sequence,
                     const KernelPath *path) {
  EngineRun run;
  run.solver = std::make_unique<Solver::Impl>(std::move(set), std::move(sequence));
  if (path != nullptr)
    run.solver->kernel_path = path;
  std::ostringstream out;
  ::testing::internal::CaptureStderr();
  try {
    run.solver->run(out);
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
