#pragma once
// The address-space limit (ulimit -v, prlimit --as) a rank starts under, checked before MPI
// starts. Open MPI's shared-memory transport maps segments for the ranks of a host while MPI
// starts; when one process cannot map them it still counts as reachable to the others, and the
// whole job waits at its first call for ever, without a word. The need measured on Debian 12's
// Open MPI 4.1: about 230 MB with 2 ranks on a host, 400 MB with 32; the check asks for about
// twice that.

#include <cstdint>
#include <optional>
#include <string>

namespace vortiq {

// The address space a rank asks for with `ranks_on_host` ranks on its host.
std::uint64_t address_space_needed(int ranks_on_host);

// The message that refuses a limit of `limit` bytes (none: no limit), or none when it is enough.
// `rank` is the rank's number when known, -1 otherwise.
std::optional<std::string> address_space_refusal(std::optional<std::uint64_t> limit,
                                                 int ranks_on_host, int rank,
                                                 const std::string &host);

// The same for this process: its soft limit, and the rank and host sizes Open MPI's launcher
// gives every process in its environment (one rank on the host where they are missing).
std::optional<std::string> address_space_refusal();

} // namespace vortiq
