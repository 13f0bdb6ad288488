#pragma once
// A compiled timeline written as a Pulseq 1.4 file, the version scanners' interpreters read most
// widely. Blocks are cut between the timeline's RF pulses and acquisition windows on the 10 us
// raster; each axis's gradient within a block is a trapezoid where it is one, otherwise a
// time-shaped arbitrary gradient through its corners, so the piecewise-linear waveform is kept
// exactly. Progress lines are not written.

#include "timeline/compiled_sequence.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace vortiq {

// The file's text. Throws "Cannot write the sequence as Pulseq: <what>." naming the first event
// that the format cannot hold faithfully (overlapping RF pulses or windows, times off the
// rasters, a receiver factor other than 1).
std::string pulseq_text(const CompiledSequence &sequence);

// The events pulseq_text would refuse, by the same rules: every one of them, where writing
// stops at the first. `first` holds the texts of the first `limit` (as in "the RF pulse at
// 12.5 us starts off the 1 us RF raster"), `count` counts them all. None: it can be written.
struct PulseqObstacles {
  std::vector<std::string> first;
  std::size_t count = 0;
  std::size_t limit = 0;
};
PulseqObstacles pulseq_obstacles(const CompiledSequence &sequence, std::size_t limit);

// Writes pulseq_text to the path, replacing the file as replace_file does (the previous file
// stays whole on any failure); throws its "Failed to save file:" message or Interrupted.
void write_pulseq_file(const CompiledSequence &sequence, const std::string &path);

} // namespace vortiq
