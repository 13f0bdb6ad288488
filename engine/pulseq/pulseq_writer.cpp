#include "pulseq/pulseq_writer.hpp"

#include "common/replace_file.hpp"
#include "pulseq/file_compiler.hpp"
#include "pulseq/file_text.hpp"
#include "pulseq/file_versions.hpp"
#include "pulseq/timeline_file.hpp"

#include <cmath>
#include <stdexcept>

namespace vortiq {
namespace pulseq {

std::string us_text(double t) { return number_text(t) + " us"; }

namespace {

// The records to write and the rasters they sit on, in the layout of 1.4 or later.
struct Records {
  File file;
  Rasters rasters;
};

// A script's timeline cut into records, on the rasters it defines.
Records timeline_records(const CompiledSequence &sequence, const Obstacles &obstacles) {
  File file = file_from_timeline(sequence, obstacles);
  const Rasters rasters = file_rasters(file);
  return Records{std::move(file), rasters};
}

// A file read is written from its own records, as it was.
Records source_records(const CompiledSequence &sequence, const Obstacles &obstacles) {
  Records r{parse_file(sequence.pulseq_source, sequence.file_name), sequence.system.rasters};
  if (!r.file.version.at_least(1, 4)) {
    std::vector<double> durations;
    compile_file(r.file, &durations);
    upgrade_to_1_4(r.file, durations, r.rasters, obstacles);
  }
  return r;
}

std::string fov_text(const std::array<double, 3> &mm) {
  return number_text(mm[0] / 1e3) + " " + number_text(mm[1] / 1e3) + " " + number_text(mm[2] / 1e3);
}

std::string text(const CompiledSequence &sequence, const PulseqOptions &options,
                 const Obstacles &obstacles) {
  Records r = sequence.pulseq_source.empty() ? timeline_records(sequence, obstacles)
                                             : source_records(sequence, obstacles);
  if (options.minor && *options.minor != 4 && *options.minor != 5)
    throw std::logic_error("Pulseq writer: versions 1.4 and 1.5 are written");
  const int minor = options.minor.value_or(only_in_1_5(r.file, r.rasters, true) ? 5 : 4);
  fit_version(r.file, minor, r.rasters, obstacles);
  if (options.fov)
    r.file.define("FOV", fov_text(*options.fov));
  check_integer_fields(r.file, obstacles);
  if (obstacles.noting()) // what was noted is the answer; the records may not be writable
    return {};
  return format_file(r.file);
}

} // namespace
} // namespace pulseq

std::string pulseq_text(const CompiledSequence &sequence, const PulseqOptions &options) {
  return pulseq::text(sequence, options, pulseq::Obstacles());
}

PulseqObstacles pulseq_obstacles(const CompiledSequence &sequence, std::size_t limit,
                                 const PulseqOptions &options) {
  PulseqObstacles noted;
  noted.limit = limit;
  pulseq::text(sequence, options, pulseq::Obstacles(&noted));
  return noted;
}

void write_pulseq_file(const CompiledSequence &sequence, const std::string &path,
                       const PulseqOptions &options) {
  replace_file(path, pulseq_text(sequence, options));
}

} // namespace vortiq
