#pragma once
#include "common/signal.hpp"
#include "signal_out/ismrmrd_export.hpp"

#include <string>
#include <vector>

namespace vortiq {

// Writes every channel's signal as little-endian float32 (real, imaginary) pairs, one file per
// channel, "${CHANNEL}" in the path standing for the channel index. Missing directories are
// created.
void save_complex(const std::vector<Signal> &signals, const std::string &path);

// Writes the scan as one ISMRMRD file holding every channel; the path must not name a channel.
// Missing directories are created; the file is replaced as a whole.
void save_ismrmrd(const IsmrmrdScan &scan, const std::string &path);

} // namespace vortiq
