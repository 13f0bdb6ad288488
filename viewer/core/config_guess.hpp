#pragma once
// Which configurations a raw file can be for: nothing in the file says how it was acquired,
// but its size (8 x N x N x Z bytes) narrows the nineteen down, often to one.

#include "configurations.hpp"

#include <cstdint>
#include <vector>

namespace kview {

// Contract: the catalogue entries whose raw file is exactly `bytes` long, sorted by name. One
// entry means the size decides; several (the 256 x 256 single images share 524288 bytes) mean
// the user must choose among them; none, that the file is not a raw file of the nineteen.
std::vector<NamedConfig> configs_for_file_size(std::uintmax_t bytes);

} // namespace kview
