#pragma once
// How the OpenMP threads wait between parallel regions. The runtimes spin by default (libgomp
// for up to 300,000 rounds, milliseconds, after every region), which takes cores away from
// whatever else runs on the machine and, when one of the run's cores is busy, makes the spinning
// threads compete with the one that has the work. The engine's programs therefore wait
// passively unless the user chose otherwise. The runtimes read their environment once, when
// they load, so the launcher makes the choice before it loads the program (launcher.cpp).

namespace vortiq {

// The environment variables through which a user chooses how OpenMP threads wait: the
// standard one and the spin limits of libgomp and of LLVM's runtime.
inline constexpr const char *wait_policy_variables[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT",
                                                        "KMP_BLOCKTIME"};

// Sets OMP_WAIT_POLICY=passive when none of wait_policy_variables is set, and leaves a user's
// choice alone. Returns whether it set the default.
bool choose_default_wait_policy();

} // namespace vortiq
