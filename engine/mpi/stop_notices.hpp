#pragma once
// During a run, a rank that a signal stopped tells every other rank, which then stop as if the
// signal had reached them too (they raise it in themselves). So a signal that reaches one rank
// only (one process killed, one node signalled by a batch system) stops the whole job at once
// instead of when the other ranks' shares are done. Notices travel on their own communicator;
// every notice sent is received before the run's end, so none is left for a later run.

#include <mpi.h>

namespace vortiq {

class StopNotices {
public:
  // `comm` carries the notices, `collective` the count of senders at the end.
  StopNotices(MPI_Comm comm, MPI_Comm collective, int rank, int size);
  ~StopNotices();
  StopNotices(const StopNotices &) = delete;
  StopNotices &operator=(const StopNotices &) = delete;

  // After each kernel: a notice that arrived stops this rank's run like the signal would.
  void poll();

  // At the end of the run, on every rank: sends this rank's notice (signal 0: it was not
  // stopped by one) and takes in every notice addressed to it.
  void settle(int own_signal);

private:
  static constexpr int tag = 1;
  MPI_Comm comm_, collective_;
  int rank_, size_;
  int received_signal_ = 0;
  int own_signal_ = 0;
  MPI_Request receive_ = MPI_REQUEST_NULL;
};

} // namespace vortiq
