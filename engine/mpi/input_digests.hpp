#pragma once
// What every rank must hold alike before a run: the compiled sequence and the data of every map
// file, as digests. Every rank reads the maps itself, so a stale copy on one host would
// otherwise be mixed into the summed signal without a word.

#include "phantom/raw_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq {

struct InputDigest {
  std::string name; // as a message names it
  bool map = false; // a map file (not the sequence)
  std::uint64_t digest = 0;
};

// The sequence first, then the maps in the order they were read.
std::vector<InputDigest> input_digests(std::uint64_t sequence_digest, const MapDigests &maps);

// Rank 0's digests as a record for the other ranks (the names stay behind: every rank reads the
// same inputs in the same order).
std::string digests_record(const std::vector<InputDigest> &inputs);

// The message naming the first of `own` that differs from rank 0's record, or none when all
// agree; `hosts` holds every rank's host name.
std::optional<std::string> input_difference(const std::vector<InputDigest> &own,
                                            std::string_view leader_record, int rank,
                                            const std::vector<std::string> &hosts);

} // namespace vortiq
