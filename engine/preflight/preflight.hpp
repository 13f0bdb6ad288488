#pragma once
// The preflight check: what a run of a phantom and a sequence will be (grid, isochromats,
// memory, time) and what would keep it from running or from imaging as meant (maps that do not
// read, events a Pulseq file cannot hold, gradients beyond the system's limits), found without
// running it. The report is a list of findings, one line each, so that further checks slot in.

#include "phantom/isochromat_set.hpp"
#include "phantom/phantom.hpp"
#include "timeline/compiled_sequence.hpp"
#include "timeline/scanner_system.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vortiq {

struct Finding {
  // fact: what the run is; note: worth knowing, meant so (a map file longer than the grid);
  // problem: start would fail, or the result would not be what was asked for.
  enum class Kind { fact, note, problem };
  Kind kind = Kind::fact;
  std::string topic;                // "grid", "map pd", "Pulseq", ...
  std::string text;                 // one line
  std::vector<std::string> details; // one line each, below it (the events a finding counts)
};

struct PreflightReport {
  std::vector<Finding> findings;
  // Why the run cannot be checked at all (a grid that cannot be simulated, no sequence): the
  // command reports the findings, then fails with this.
  std::optional<std::string> unfit;

  std::size_t problems() const;
};

struct PreflightInput {
  const Phantom &phantom;           // the geometry, and the map files when `maps` reads them
  const MapSource &maps;            // where the maps come from
  bool maps_are_files;              // the phantom's own map files: their sizes are reported
  const CompiledSequence *sequence; // none selected: null
  SystemLimits limits;
  int threads = 0; // the run's threads (common/thread_count.hpp: 0 for all cores)
};

PreflightReport preflight_check(const PreflightInput &input);

// The report as lines: "<lead><topic>: <text>" per finding ("<lead>problem: ..." for problems),
// its details indented below, and a closing line that counts the problems (none when the run
// could not be checked). The command's lead is "info check: ".
std::string report_text(const PreflightReport &report, const std::string &lead);

} // namespace vortiq
