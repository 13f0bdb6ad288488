#pragma once
// The compiled sequence as one flat record, so a timeline compiled once can be played by other
// processes: every field of the sequence survives the round trip bit for bit. Gradient ids are
// written once, in a table, and each gradient event refers to its id by index.

#include "timeline/compiled_sequence.hpp"

#include <string>
#include <string_view>

namespace vortiq {

std::string sequence_bytes(const CompiledSequence &sequence);
// Throws for bytes that are not exactly one record.
CompiledSequence sequence_from_bytes(std::string_view bytes);

} // namespace vortiq
