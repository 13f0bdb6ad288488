#pragma once
// Names, on rank 0, the ranks that were lost when Open MPI ends a job because a rank or the
// daemon of its host stopped (killed, crashed, its machine or link gone). Open MPI says nothing
// under -q, and a rank killed outright has no chance to.
//
// Every other rank sends rank 0 a beat every 100 ms from a thread of its own (so MPI must
// provide MPI_THREAD_MULTIPLE). Open MPI ends a job by sending every remaining process SIGCONT,
// SIGTERM one second later and SIGKILL one more second later. Rank 0 takes SIGCONT as the cue:
// from half a second after it to three seconds after it, a rank that has sent no beat for
// 0.4 s is lost, and rank 0 reports the lost ranks once, in one line. A SIGCONT for another
// reason (a job resumed after a stop) finds every rank beating and reports nothing.

#include <mpi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortiq {

class RankWatch {
public:
  using Clock = std::chrono::steady_clock;

  // Collective over `comm`, a communicator of the watch's own that outlives it. `hosts` holds
  // every rank's host name; `report` gets the line on rank 0, called from the watch's thread.
  // One watch per process at a time (it owns the process's SIGCONT handler on rank 0).
  RankWatch(MPI_Comm comm, std::vector<std::string> hosts,
            std::function<void(const std::string &)> report);
  // Collective: every rank's beats end, and rank 0 takes in the last beat of every rank.
  ~RankWatch();
  RankWatch(const RankWatch &) = delete;
  RankWatch &operator=(const RankWatch &) = delete;

  // Whether a simulation is under way (its build, run and closing sum): the line then says
  // that its signal is not saved.
  void set_simulating(bool on) { simulating_ = on; }

private:
  void beat();  // ranks other than 0
  void watch(); // rank 0

  MPI_Comm comm_;
  int rank_ = 0, size_ = 1;
  std::vector<std::string> hosts_;
  std::function<void(const std::string &)> report_;
  std::atomic<bool> simulating_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false; // guarded by mutex_
  struct sigaction previous_cont_ {};
  std::thread thread_;
};

// The ranks, other than 0 and those that ended their beats, whose last beat is older than
// `silence` at `now`.
std::vector<int> silent_ranks(const std::vector<RankWatch::Clock::time_point> &last_beats,
                              const std::vector<bool> &ended, RankWatch::Clock::time_point now,
                              RankWatch::Clock::duration silence);

// The line for lost ranks (at least one), naming each with its host.
std::string lost_ranks_line(const std::vector<int> &ranks, const std::vector<std::string> &hosts,
                            bool simulating);

} // namespace vortiq
