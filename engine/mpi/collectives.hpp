#pragma once
// The MPI calls the ranks make together, each waited for without holding a core: a rank that
// waits (for the next line of a slow host, for slower ranks at the end of a run) leaves its
// cores to the ranks still working instead of spinning on them.

#include "common/signal.hpp"

#include <mpi.h>

#include <string>

namespace vortiq {

// Waits for a non-blocking call, sleeping between polls once it takes a while.
void complete(MPI_Request &request);

template <class T> T all_reduce(T value, MPI_Datatype type, MPI_Op op, MPI_Comm comm) {
  T result{};
  MPI_Request request;
  MPI_Iallreduce(&value, &result, 1, type, op, comm, &request);
  complete(request);
  return result;
}

// `bytes` of rank `root` on every rank, of any length.
void broadcast(std::string &bytes, int root, int rank, MPI_Comm comm);

// Sums every rank's samples into rank 0's, in double precision.
void sum_to_leader(Signal &signal, int rank, MPI_Comm comm);

} // namespace vortiq
