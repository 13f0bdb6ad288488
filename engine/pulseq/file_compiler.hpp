#pragma once
// The records of a Pulseq file compiled into the timeline the solver plays.

#include "pulseq/pulseq_file.hpp"
#include "timeline/compiled_sequence.hpp"

#include <vector>

namespace vortiq::pulseq {

// The rasters the file's definitions give (us); before 1.4 a missing one is the format's
// default. Throws for a missing one from 1.4 on and for one that is not a positive time.
Rasters file_rasters(const File &file);

// Compiles the records; `file_name` of the result is the file's path, `name` its Name
// definition or else the file name without folder and extension, `system` its rasters, `fov` its
// FOV definition. `durations`, if given, receives each block's duration in microseconds, in
// file order (before 1.4 the longest of its events and its [DELAYS] entry). Every error names
// the file, the section and the line.
CompiledSequence compile_file(const File &file, std::vector<double> *durations = nullptr);

} // namespace vortiq::pulseq
