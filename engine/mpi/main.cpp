#include "cli/cli.hpp"
#include "mpi/mpi_process_group.hpp"

#include <iostream>
#include <memory>
#include <sstream>

// vortiq-mpi behaves towards its user like vortiq: it takes no arguments of its own, reads
// commands on rank 0's standard input and prints on rank 0's streams only.
int main() {
  int provided = 0;
  // Only the main thread calls MPI; the solver's walker and OpenMP threads never do.
  MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
  int status = 0;
  {
    auto group = std::make_shared<vortiq::MpiProcessGroup>();
    if (group->leads()) {
      status = vortiq::CLI(std::cin, std::cout, std::cerr, {}, group).run();
    } else {
      std::istringstream no_input;
      std::ostream silent(nullptr); // writes to a stream without a buffer go nowhere
      status = vortiq::CLI(no_input, silent, silent, {}, group).run();
    }
    std::cout.flush();
  }
  MPI_Finalize();
  return status;
}
