#pragma once
// The Pulseq records of a compiled timeline that no file gave: a script's, cut into blocks.

#include "pulseq/pulseq_file.hpp"
#include "pulseq/write_obstacles.hpp"
#include "timeline/compiled_sequence.hpp"

namespace vortiq::pulseq {

// The records in the layout of format 1.4 (RF centres and gradient edge values filled for
// 1.5), on the sequence's rasters. Reports to `obstacles` what the format cannot hold
// faithfully: overlapping pulses or windows, a pulse or window too close to the previous one
// for a block of its own, times off the rasters, a receiver factor other than 1.
File file_from_timeline(const CompiledSequence &sequence, const Obstacles &obstacles);

} // namespace vortiq::pulseq
