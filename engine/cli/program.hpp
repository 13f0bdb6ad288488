#pragma once
// The whole program from its arguments: help, version, the command files or standard input,
// the progress line, the command loop. Both vortiq and vortiq-mpi are this program; the MPI
// build passes the group of ranks it runs in.

#include "cli/process_group.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vortiq {

// The process exit status. Only the leading process of a group reads the command files and
// standard input and writes to standard output and error.
int run_program(const std::vector<std::string> &arguments,
                std::shared_ptr<ProcessGroup> group = std::make_shared<ProcessGroup>());

} // namespace vortiq
