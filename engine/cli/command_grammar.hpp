#pragma once
// The argument patterns of the command language, compiled once for the life of the loop.
// They are matched by RE2, whose time and stack grow linearly with the text: a backtracking
// matcher recurses once per character of a quoted argument and overflows the stack on long
// paths or values.

#include "cli/receiver_noise.hpp"
#include "phantom/phantom.hpp"
#include "timeline/scanner_system.hpp"

#include <re2/re2.h>

#include <optional>
#include <string>
#include <utility>

namespace vortiq {

class CommandGrammar {
public:
  CommandGrammar();

  // `"file" option...` with the options factor, offset, order and dtype in any order (the first
  // occurrence of each counts, absent ones take their defaults). Nullopt: a syntax error.
  // Throws when a factor or offset does not fit a double.
  std::optional<MapFile> map_file(const std::string &rest) const;
  // `"file"` and optionally `period=MS` of `set motion`. Nullopt: a syntax error. Throws for a
  // period that does not read as a finite real number.
  std::optional<MotionFile> motion_file(const std::string &rest) const;
  // The text between the first and the last double quote of a fully quoted argument.
  std::optional<std::string> quoted(const std::string &rest) const;
  // The arguments of `save complex`: `"path"`, or `"path"` followed by `noise=SIGMA` and
  // optionally `seed=S` and `noise-covariance="file"` (any order, the first of each counts;
  // then the path holds no double quote). Nullopt: a syntax error, also for a path that holds a
  // double quote followed by what reads as an option (a stray quote after the options).
  struct SaveRequest {
    std::string path;
    std::optional<NoiseOptions> noise;
  };
  std::optional<SaveRequest> save_request(const std::string &rest) const;
  // The arguments of `save sequence`: `"path"`, optionally followed by `version=1.4` or
  // `version=1.5` (the minor version, 4 or 5). Nullopt: a syntax error. Throws for another
  // version.
  struct SequenceSave {
    std::string path;
    std::optional<int> minor;
  };
  std::optional<SequenceSave> sequence_save(const std::string &rest) const;
  // The limits of `set system`: `max-gradient=G` (mT/m) and `max-slew=S` (T/m/s), either or
  // both, in any order (the first of each counts). Nullopt: a syntax error. Throws for a value
  // that is not a positive finite number.
  std::optional<SystemLimits> system_limits(const std::string &rest) const;
  // `NAME "value"` of the var command.
  std::optional<std::pair<std::string, std::string>> variable(const std::string &rest) const;

private:
  re2::RE2 map_pattern_, factor_pattern_, offset_pattern_, order_pattern_, dtype_pattern_,
      quoted_pattern_, variable_pattern_, save_pattern_, noise_pattern_, seed_pattern_,
      covariance_pattern_, stray_quote_pattern_, system_pattern_, max_gradient_pattern_,
      max_slew_pattern_, sequence_save_pattern_, motion_pattern_;
};

} // namespace vortiq
