#include "cli/program.hpp"
#include "mpi/address_space.hpp"
#include "mpi/mpi_process_group.hpp"
#include "start/program_entry.hpp"

#include <iostream>
#include <memory>

// vortiq-mpi is vortiq over the ranks of an MPI job: the same arguments, commands and output,
// read and written by rank 0 only.
int vortiq_program_main(int argc, char **argv) {
  // Before MPI starts: this process ends with its message, and mpirun then ends the job.
  if (const auto refusal = vortiq::address_space_refusal()) {
    std::cerr << *refusal << '\n';
    return 1;
  }
  int provided = 0;
  // The command loop calls MPI from the main thread only; the rank watch's thread makes its
  // own calls beside it. The solver's walker and OpenMP threads never call MPI.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  int status = 0;
  {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    status = vortiq::run_program(arguments, std::make_shared<vortiq::MpiProcessGroup>());
    std::cout.flush();
  }
  MPI_Finalize();
  return status;
}
