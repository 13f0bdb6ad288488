#pragma once
#include "common/signal.hpp"

#include <string>
#include <vector>

namespace vortiq {

// Writes every channel's signal as little-endian float32 (real, imaginary) pairs, one file per
// channel, "${CHANNEL}" in the path standing for the channel index. Missing directories are
// created.
void save_complex(const std::vector<Signal> &signals, const std::string &path);

} // namespace vortiq
