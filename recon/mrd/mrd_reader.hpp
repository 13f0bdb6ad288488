#pragma once
// Reading an MRD (ISMRMRD) file: the XML header of a dataset group and all its acquisitions,
// through HDF5 directly, so that every record is checked before it is used: an acquisition whose
// samples or trajectory do not hold what its header says, a header that does not parse, a
// missing group or dataset, a truncated file or one that is not HDF5 at all are errors naming
// what is wrong, never a crash or a silent misreading.

#include "recon/mrd/mrd_scan.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace recon {

// The dataset group "/<group>" of the file at `path`. Throws std::runtime_error whose message
// begins "MRD file:\"PATH\"" and says what is missing or wrong.
MrdScan read_mrd_file(const std::filesystem::path &path, const std::string &group = "dataset");

// The same from the bytes of a whole file held in memory; `name` stands for the path in the
// messages.
MrdScan read_mrd_image(std::span<const unsigned char> bytes, const std::string &name,
                       const std::string &group = "dataset");

} // namespace recon
