#pragma once
// Compilation of a recorded sequence into the timeline the solver plays.

#include "scripting/recorded.hpp"
#include "timeline/compiled_sequence.hpp"

namespace vortiq {

// Fills `target` from `script`: copies name, version, author and license, unrolls the main loop
// (every iteration of every loop places its blocks again, with each parametric value evaluated
// for that iteration), and sorts the events by (time, kind rank). `target.file_name` is left as
// it is. Throws engine errors with the messages script authors see: no main loop, loops that
// never end, "Erorr: No such block id: ..." and "tamsel runtime error occurred." for a parametric
// value that names no enclosing loop. On a throw `target` is partly filled and must be dropped.
void compile_sequence(const tamsel::Sequence &script, CompiledSequence &target);

} // namespace vortiq
