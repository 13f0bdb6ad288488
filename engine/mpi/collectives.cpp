#include "mpi/collectives.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vortiq {

namespace {
// Counts per MPI call stay within int; 2^28 elements is 2 GiB of doubles.
constexpr std::size_t chunk_elements = std::size_t{1} << 28;
} // namespace

void complete(MPI_Request &request) {
  constexpr int busy_polls = 2000;
  for (int polls = 0;; ++polls) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done)
      return;
    if (polls >= busy_polls)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void broadcast(std::string &bytes, int root, int rank, MPI_Comm comm) {
  std::uint64_t size = bytes.size();
  MPI_Request request;
  MPI_Ibcast(&size, 1, MPI_UINT64_T, root, comm, &request);
  complete(request);
  if (rank != root)
    bytes.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < bytes.size(); at += chunk_elements) {
    const int count = static_cast<int>(std::min(chunk_elements, bytes.size() - at));
    MPI_Ibcast(bytes.data() + at, count, MPI_CHAR, root, comm, &request);
    complete(request);
  }
}

void sum_to_leader(Signal &signal, int rank, MPI_Comm comm) {
  auto *values = reinterpret_cast<double *>(signal.data()); // std::complex<double> is two doubles
  const std::size_t doubles = signal.size() * 2;
  for (std::size_t at = 0; at < doubles; at += chunk_elements) {
    const int count = static_cast<int>(std::min(chunk_elements, doubles - at));
    MPI_Request request;
    MPI_Ireduce(rank == 0 ? MPI_IN_PLACE : values + at, values + at, count, MPI_DOUBLE, MPI_SUM, 0,
                comm, &request);
    complete(request);
  }
}

} // namespace vortiq
