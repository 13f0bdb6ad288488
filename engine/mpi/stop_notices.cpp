#include "mpi/stop_notices.hpp"

#include "mpi/collectives.hpp"

#include <csignal>
#include <vector>

namespace vortiq {

StopNotices::StopNotices(MPI_Comm comm, MPI_Comm collective, int rank, int size)
    : comm_(comm), collective_(collective), rank_(rank), size_(size) {
  MPI_Irecv(&received_signal_, 1, MPI_INT, MPI_ANY_SOURCE, tag, comm_, &receive_);
}

StopNotices::~StopNotices() {
  if (receive_ != MPI_REQUEST_NULL) { // the run ended without its join
    MPI_Cancel(&receive_);
    MPI_Wait(&receive_, MPI_STATUS_IGNORE);
  }
}

void StopNotices::poll() {
  if (receive_ == MPI_REQUEST_NULL)
    return;
  int done = 0;
  MPI_Test(&receive_, &done, MPI_STATUS_IGNORE);
  if (done)
    std::raise(received_signal_);
}

void StopNotices::settle(int own_signal) {
  own_signal_ = own_signal;
  std::vector<MPI_Request> sends;
  if (own_signal != 0)
    for (int r = 0; r < size_; ++r)
      if (r != rank_) {
        sends.emplace_back();
        MPI_Isend(&own_signal_, 1, MPI_INT, r, tag, comm_, &sends.back());
      }
  const int senders = all_reduce(own_signal != 0 ? 1 : 0, MPI_INT, MPI_SUM, collective_);
  int awaited = senders - (own_signal != 0 ? 1 : 0);
  if (receive_ == MPI_REQUEST_NULL) {
    --awaited; // poll took one in
  } else if (awaited == 0) {
    MPI_Cancel(&receive_);
    MPI_Wait(&receive_, MPI_STATUS_IGNORE);
  } else {
    complete(receive_);
    --awaited;
  }
  receive_ = MPI_REQUEST_NULL;
  for (; awaited > 0; --awaited) {
    MPI_Request request;
    MPI_Irecv(&received_signal_, 1, MPI_INT, MPI_ANY_SOURCE, tag, comm_, &request);
    complete(request);
  }
  for (MPI_Request &request : sends)
    complete(request);
}

} // namespace vortiq
