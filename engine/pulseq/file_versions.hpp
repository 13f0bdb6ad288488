#pragma once
// The records of a file made to fit the version they are written in: a file of 1.2 or 1.3
// brought to 1.4, and records moved between 1.4 and 1.5 where what they say allows it.

#include "pulseq/pulseq_file.hpp"
#include "pulseq/write_obstacles.hpp"
#include "timeline/scanner_system.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vortiq::pulseq {

// A file of 1.2 or 1.3 in the layout of 1.4: each block's duration (`durations`, us, from the
// compiler) in units of the block raster, the [DELAYS] gone, the rasters defined, shapes that
// 1.4 would read as plain compressed anew. Reports durations off the block raster.
void upgrade_to_1_4(File &file, const std::vector<double> &durations, const Rasters &rasters,
                    const Obstacles &obstacles);

// What the records say that only format 1.5 holds, if anything: the first such thing, named.
// What changes how the sequence plays or where k-space lies: an RF centre away from the pulse's
// magnitude peak, a ppm offset, a per-sample receiver phase, a gradient edge value that 1.4
// would not infer, a rotation or RF shims. With `statements` also what only informs: an RF
// pulse's intended use, soft delays, the RequiredExtensions definition.
std::optional<std::string> only_in_1_5(const File &file, const Rasters &rasters, bool statements);

// The records in the layout of 1.`minor` (4 or 5). To 1.5: RF centres at the magnitude peak,
// gradient edge values as 1.4 infers them. To 1.4: what changes the sequence and only 1.5 holds
// is reported; what only informs is left out.
void fit_version(File &file, int minor, const Rasters &rasters, const Obstacles &obstacles);

// Reports every field the format types as an integer (delays, trapezoid times) that is not whole.
void check_integer_fields(const File &file, const Obstacles &obstacles);

} // namespace vortiq::pulseq
