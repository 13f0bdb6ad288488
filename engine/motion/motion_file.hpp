#pragma once
// Rigid-motion tables from text files: one row per time point, seven numbers separated by
// blanks (time in ms, translation x y z in mm, rotation about x y z in degrees). A first line
// of three zeros, which another simulator writes before its rows, is passed over, so its files
// load as they are; blank lines and text after a '#' are ignored.

#include "motion/rigid_motion.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq {

// The motion of a table's text; `path` names it in errors. The whole text is read and checked
// before a motion is returned: every error says "Invalid motion file:\"<path>\" line N: <what>."
// (or names the file alone for a problem of the whole table). `period` in microseconds.
RigidMotion parse_motion_text(std::string_view text, const std::string &path,
                              std::optional<double> period);

// The same from the file at `path`, which must be a regular file. With `digest`, the digest of
// its bytes (common/digest.hpp) is stored there.
RigidMotion read_motion_file(const std::string &path, std::optional<double> period,
                             std::uint64_t *digest = nullptr);

} // namespace vortiq
