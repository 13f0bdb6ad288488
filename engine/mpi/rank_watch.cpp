#include "mpi/rank_watch.hpp"

#include "mpi/collectives.hpp"

#include <csignal>
#include <optional>

namespace vortiq {

namespace {

using namespace std::chrono_literals;
constexpr auto beat_period = 100ms;
constexpr auto poll_period = 10ms;
constexpr auto judge_after = 500ms; // after the cue
constexpr auto judge_until = 3s;    // after the cue: Open MPI has ended the job by then
constexpr auto silence_limit = 400ms;
constexpr int beat_tag = 1, end_tag = 2;

// The only state the SIGCONT handler touches, with an atomic store (lock-free, so
// async-signal-safe).
int cue_flag = 0;
extern "C" void record_cue(int) { __atomic_store_n(&cue_flag, 1, __ATOMIC_RELAXED); }

bool take_cue() { return __atomic_exchange_n(&cue_flag, 0, __ATOMIC_RELAXED) != 0; }

} // namespace

std::vector<int> silent_ranks(const std::vector<RankWatch::Clock::time_point> &last_beats,
                              const std::vector<bool> &ended, RankWatch::Clock::time_point now,
                              RankWatch::Clock::duration silence) {
  std::vector<int> ranks;
  for (std::size_t r = 1; r < last_beats.size(); ++r)
    if (!ended[r] && now - last_beats[r] > silence)
      ranks.push_back(static_cast<int>(r));
  return ranks;
}

std::string lost_ranks_line(const std::vector<int> &ranks, const std::vector<std::string> &hosts,
                            bool simulating) {
  std::string line;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    if (i > 0)
      line += i + 1 == ranks.size() ? " and " : ", ";
    line += (i == 0 ? "Rank " : "rank ") + std::to_string(ranks[i]) + " on host \"" +
            hosts.at(static_cast<std::size_t>(ranks[i])) + "\"";
  }
  return line + (simulating
                     ? " stopped during the simulation: the MPI job ends, and its signal is not "
                       "saved."
                     : " stopped: the MPI job ends before the remaining commands.");
}

RankWatch::RankWatch(MPI_Comm comm, std::vector<std::string> hosts,
                     std::function<void(const std::string &)> report)
    : comm_(comm), hosts_(std::move(hosts)), report_(std::move(report)) {
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
  if (rank_ == 0) {
    __atomic_store_n(&cue_flag, 0, __ATOMIC_RELAXED);
    struct sigaction action {};
    action.sa_handler = record_cue;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a read of standard input goes on
    sigaction(SIGCONT, &action, &previous_cont_);
    thread_ = std::thread([this] { watch(); });
  } else {
    thread_ = std::thread([this] { beat(); });
  }
}

RankWatch::~RankWatch() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (rank_ == 0)
    sigaction(SIGCONT, &previous_cont_, nullptr);
}

void RankWatch::beat() {
  const int value = 0;
  MPI_Request send = MPI_REQUEST_NULL;
  for (;;) {
    // A beat that has not left yet is not joined by another.
    if (send != MPI_REQUEST_NULL) {
      int done = 0;
      MPI_Test(&send, &done, MPI_STATUS_IGNORE);
    }
    if (send == MPI_REQUEST_NULL)
      MPI_Isend(&value, 1, MPI_INT, 0, beat_tag, comm_, &send);
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, beat_period, [this] { return ending_; }))
      break;
  }
  if (send != MPI_REQUEST_NULL)
    complete(send);
  MPI_Isend(&value, 1, MPI_INT, 0, end_tag, comm_, &send);
  complete(send);
}

void RankWatch::watch() {
  std::vector<Clock::time_point> last_beats(static_cast<std::size_t>(size_), Clock::now());
  std::vector<bool> ended(static_cast<std::size_t>(size_), false);
  ended[0] = true;
  int open = size_ - 1;
  int message = 0;
  MPI_Request receive = MPI_REQUEST_NULL;
  if (open > 0)
    MPI_Irecv(&message, 1, MPI_INT, MPI_ANY_SOURCE, MPI_ANY_TAG, comm_, &receive);
  std::optional<Clock::time_point> cue;
  bool reported = false;
  while (open > 0) {
    int arrived = 0;
    MPI_Status status;
    MPI_Test(&receive, &arrived, &status);
    if (arrived) {
      const auto source = static_cast<std::size_t>(status.MPI_SOURCE);
      last_beats[source] = Clock::now();
      if (status.MPI_TAG == end_tag) {
        ended[source] = true;
        --open;
      }
      if (open > 0)
        MPI_Irecv(&message, 1, MPI_INT, MPI_ANY_SOURCE, MPI_ANY_TAG, comm_, &receive);
      continue;
    }
    const auto now = Clock::now();
    if (take_cue())
      cue = now; // a later SIGCONT starts the window again
    if (cue && !reported && now - *cue >= judge_after) {
      if (now - *cue > judge_until) {
        cue.reset(); // every rank kept beating: the SIGCONT was not Open MPI's end of the job
      } else if (const auto lost = silent_ranks(last_beats, ended, now, silence_limit);
                 !lost.empty()) {
        report_(lost_ranks_line(lost, hosts_, simulating_));
        reported = true;
      }
    }
    std::this_thread::sleep_for(poll_period);
  }
}

} // namespace vortiq
