#pragma once
// The command loop over the ranks of an MPI job. Every rank runs the same loop, line by line:
// rank 0 reads and prepares each line and sends it on, compiles each sequence script once and
// sends the compiled timeline, prints, writes files and runs `system`; each rank simulates its
// own share of the isochromats, and the signals are summed on rank 0. Every line ends with all
// ranks agreeing whether and how the loop ends, so an error on any rank is reported once, by
// rank 0, and no rank is left waiting for the others.
//
// Every rank makes the same collective calls in the same order: a call that may fail on one
// rank only (reading a map, compiling, a run) is caught there and its failure sent to every
// rank, which then fail alike.

#include "cli/process_group.hpp"

#include <mpi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vortiq {

class RankWatch;
struct InputDigest;

class MpiProcessGroup : public ProcessGroup {
public:
  // Needs MPI to be initialised; works on duplicates of `world`. With MPI_THREAD_MULTIPLE and
  // more than one rank, rank 0 names the ranks lost when Open MPI ends the job (RankWatch).
  explicit MpiProcessGroup(MPI_Comm world = MPI_COMM_WORLD);
  ~MpiProcessGroup() override;
  MpiProcessGroup(const MpiProcessGroup &) = delete;
  MpiProcessGroup &operator=(const MpiProcessGroup &) = delete;

  int rank() const { return rank_; }
  int size() const { return size_; }

  bool leads() const override { return rank_ == 0; }
  bool next_line(std::istream &in, std::string &line,
                 const std::function<void(std::string &)> &prepare) override;
  std::shared_ptr<const CompiledSequence> compile(const std::string &script_path) override;
  // Every rank builds its share; then every rank must have read the same map data and hold
  // the same sequence as rank 0, or the start fails naming the first rank that differs.
  std::unique_ptr<Solver> build_solver(const Phantom &phantom,
                                       std::shared_ptr<const CompiledSequence> sequence) override;
  // Runs this rank's share; a signal that stops any rank stops every rank's run.
  void run(Solver &solver, const RunOptions &options, RunObserver &observer) override;
  std::optional<LoopEnd> agree(std::optional<LoopEnd> own) override;

  // The end of one share's run (SharedRun::join): the failure of the lowest failing rank
  // becomes everyone's; unless it is an interruption, every channel is cut to the samples all
  // ranks hold and summed on rank 0. A RunFailed then counts the samples of the sum.
  void join_run(std::vector<Signal> &signals, std::exception_ptr failure);

  // The record of the lowest rank that has one, on every rank; none if no rank has one.
  std::optional<std::string> first_record(std::optional<std::string> own);

  // Every rank's host name.
  const std::vector<std::string> &hosts() const { return hosts_; }

private:
  class Simulating;

  std::uint64_t sequence_digest(const CompiledSequence &sequence) const;
  void require_same_inputs(const std::vector<InputDigest> &own);

  MPI_Comm comm_ = MPI_COMM_NULL;        // the collectives
  MPI_Comm notice_comm_ = MPI_COMM_NULL; // stop notices during a run
  MPI_Comm watch_comm_ = MPI_COMM_NULL;  // the beats of the rank watch
  int rank_ = 0;
  int size_ = 1;
  std::vector<std::string> hosts_;
  std::unique_ptr<RankWatch> watch_;
  // The digest of the last compiled sequence.
  struct {
    std::weak_ptr<const CompiledSequence> sequence;
    std::uint64_t digest = 0;
  } sequence_digest_;
};

} // namespace vortiq
