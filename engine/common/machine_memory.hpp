#pragma once
// The machine's physical memory, against which large allocations are checked before they are
// made: with overcommit an oversized allocation succeeds and the process is killed later.

#include <cstdint>
#include <string>

namespace vortiq {

// Bytes of physical memory; a very large value where the system does not say.
std::uint64_t physical_memory_bytes();

// A size in GiB with two decimals, for messages.
std::string gib_text(double bytes);

} // namespace vortiq
