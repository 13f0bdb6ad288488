#pragma once
// The threads of a run, started so that a refusal is the engine's own error. The OpenMP
// runtime ends the process with nothing but its own line when it cannot create a thread of a
// team (under a memory limit, for instance), so before the kernels' first team is created the
// engine creates as many threads itself, with the stack size the runtime will use, and reports
// a refusal; then it creates the team, which the runtime keeps for later parallel regions.

#include <string>

namespace vortiq {

// Makes sure a team of `team` threads (the run's) exists.
// Throws a runtime error naming the thread and the system's reason when one cannot be created.
void start_worker_threads(int team);

// Throws the error for a thread the system refused to create: `which` names it ("thread 5 of
// 8", "timeline thread"), `error` is the system's error number.
[[noreturn]] void report_thread_refusal(const std::string &which, int error);

} // namespace vortiq
