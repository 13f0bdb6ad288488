#pragma once
// The kit's one meaning of a thread count, shared by `vortiq --threads`, vortiq.simulate(threads=),
// recon and the viewers: a positive count is used as given; 0 asks for the default, every core
// the process may run on, or OMP_NUM_THREADS where it is set. The default is OpenMP's own, read
// and never changed, so that nothing a caller sets leaks into another's work.

#include <string_view>

namespace vortiq {

// `requested` when positive, else the default (at least 1).
int thread_count(int requested = 0);

// The count a `--threads N` argument gives: a positive decimal integer, the whole word; 0 for
// anything else.
int thread_count_argument(std::string_view word);

} // namespace vortiq
