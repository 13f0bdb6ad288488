#pragma once
// Counts calls to the C library's allocation functions (C++ new, the OpenMP runtime and stdio
// all allocate through them), for tests and benchmarks that check a code path allocates
// nothing. Linking allocation_counter.cpp into a program replaces malloc and friends.

namespace kit {

// False under AddressSanitizer, which brings its own allocator: nothing is counted then.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool counts_allocations = false;
#else
inline constexpr bool counts_allocations = true;
#endif

// Allocation calls made by the process so far; differences measure a stretch of code.
long allocation_calls();

} // namespace kit
