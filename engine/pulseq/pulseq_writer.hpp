#pragma once
// A compiled sequence written as a Pulseq file. A sequence read from a Pulseq file is written
// back as the file said it (its blocks, events, shapes, labels, extensions and definitions), a
// file of 1.2 or 1.3 in the layout of 1.4; a script's timeline is cut into blocks between its RF
// pulses and acquisition windows (pulseq/timeline_file.hpp). The version is 1.5 where the
// sequence says what only 1.5 holds, else 1.4, or the one asked for.

#include "timeline/compiled_sequence.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vortiq {

struct PulseqOptions {
  std::optional<int> minor;                 // 4 or 5: the version 1.4 or 1.5; none: as needed
  std::optional<std::array<double, 3>> fov; // mm: written as the FOV definition
};

// The file's text. Throws "Cannot write the sequence as Pulseq: <what>." naming the first event
// that the format cannot hold faithfully (overlapping RF pulses or windows, times off the
// rasters, a receiver factor other than 1, what only 1.5 holds where 1.4 is asked for).
std::string pulseq_text(const CompiledSequence &sequence, const PulseqOptions &options = {});

// The events pulseq_text would refuse, by the same rules: every one of them, where writing
// stops at the first. `first` holds the texts of the first `limit` (as in "the RF pulse at
// 12.5 us starts off the 1 us RF raster"), `count` counts them all. None: it can be written.
struct PulseqObstacles {
  std::vector<std::string> first;
  std::size_t count = 0;
  std::size_t limit = 0;
};
PulseqObstacles pulseq_obstacles(const CompiledSequence &sequence, std::size_t limit,
                                 const PulseqOptions &options = {});

// Writes pulseq_text to the path; a file that cannot be written is named.
void write_pulseq_file(const CompiledSequence &sequence, const std::string &path,
                       const PulseqOptions &options = {});

} // namespace vortiq
