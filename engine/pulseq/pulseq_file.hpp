#pragma once
// The text form of a Pulseq file (format versions 1.2 to 1.5) read into plain records: one per
// block, event, shape and extension, each remembering the line it came from so that later
// checks can name it. Values are kept in the file's own units except where noted; times that the
// file gives in other units than microseconds are converted here, from their decimal text, so
// that each is rounded once.

#include "timeline/acquisition_labels.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::pulseq {

struct Version {
  int major = 0, minor = 0, revision = 0;
  bool at_least(int mj, int mn) const { return major > mj || (major == mj && minor >= mn); }
};

// Where a record stands in the file: its section's name and its line number (from 1).
struct Origin {
  std::string section;
  std::size_t line = 0;
};

struct Block {
  Origin origin;
  std::int64_t id = 0;
  // 1.4 and later: the duration in units of BlockDurationRaster. 1.2 and 1.3: the id of a
  // [DELAYS] entry (0 for none); the duration follows from the events.
  std::int64_t duration_or_delay = 0;
  std::int32_t rf = 0, gx = 0, gy = 0, gz = 0, adc = 0, ext = 0;
};

struct RF {
  Origin origin;
  double amplitude = 0; // Hz
  std::int32_t magnitude_shape = 0, phase_shape = 0, time_shape = 0;
  double delay = 0;         // us
  double frequency = 0;     // kHz (the file's Hz, scaled from the text)
  double phase = 0;         // rad
  double frequency_ppm = 0; // ppm of the system frequency (1.5)
  double phase_ppm = 0;     // rad per MHz of the system frequency (1.5)
};

struct Gradient {
  Origin origin;
  bool trapezoid = false;
  double amplitude = 0; // Hz/m
  // Arbitrary gradients: the amplitude at the start and end (1.5; relative values are not used,
  // these are in Hz/m like the amplitude).
  std::optional<double> first, last;
  std::int32_t shape = 0, time_shape = 0;
  double rise = 0, flat = 0, fall = 0; // trapezoids, us
  double delay = 0;                    // us
};

struct ADC {
  Origin origin;
  std::int64_t samples = 0;
  double dwell = 0;             // us (the file's ns, scaled from the text)
  double delay = 0;             // us
  double frequency = 0;         // kHz
  double phase = 0;             // rad
  double frequency_ppm = 0;     // 1.5
  double phase_ppm = 0;         // 1.5
  std::int32_t phase_shape = 0; // 1.5: per-sample phase modulation, 0 for none
};

struct Shape {
  Origin origin;
  std::vector<double> samples; // decompressed
};

struct ExtensionEntry {
  Origin origin;
  std::int32_t type = 0, ref = 0, next = 0;
};

struct Rotation {
  Origin origin;
  double q0 = 1, qx = 0, qy = 0, qz = 0; // unit quaternion
};

// One object of the LABELSET or LABELINC extension: "id value LABEL".
struct LabelObject {
  Origin origin;
  LabelDirective directive;
};

struct File {
  std::string path;
  Version version;
  Origin version_origin;
  struct Definition {
    Origin origin;
    std::string key, value; // the value's words joined by single spaces
  };
  std::vector<Definition> definitions; // in file order
  Origin definitions_origin{"DEFINITIONS", 0};
  std::vector<Block> blocks;
  std::map<std::int32_t, RF> rf;
  std::map<std::int32_t, Gradient> gradients; // [GRADIENTS] and [TRAP] share one id space
  std::map<std::int32_t, ADC> adc;
  std::map<std::int32_t, std::pair<Origin, double>> delays; // 1.2 and 1.3, us
  std::map<std::int32_t, Shape> shapes;
  std::map<std::int32_t, ExtensionEntry> extensions;
  std::map<std::int32_t, std::string> extension_names; // type id -> name ("ROTATIONS", ...)
  std::map<std::int32_t, Rotation> rotations;
  std::map<std::int32_t, LabelObject> label_sets, label_increments;

  // The definition of that key, if the file has it.
  const Definition *definition(std::string_view key) const;
};

// Reads the text of a Pulseq file; `path` names it in errors. Throws "Invalid Pulseq
// file:\"<path>\" [SECTION] line N: <what>." for the first malformed line, and for a version other
// than 1.2 to 1.5.
File parse_file(std::string_view text, const std::string &path);

// The message every Pulseq error carries: file, section and line.
std::string error_text(const std::string &path, const Origin &origin, const std::string &what);

// A decimal number from its text times 10^power, rounded once (so "1e-05" seconds is exactly
// 10 us). Returns nothing for a text that is not a complete finite number.
std::optional<double> scaled_decimal(std::string_view text, int power);

} // namespace vortiq::pulseq
