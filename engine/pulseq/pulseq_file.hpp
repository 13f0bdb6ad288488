#pragma once
// The text form of a Pulseq file (format versions 1.2 to 1.5) as plain records: one per block,
// event, shape and extension object, each in the file's own units and remembering the line it
// came from, so that later checks can name it. The reader fills them from a file's text, the
// writer fills them from a timeline; one formatter writes them, so a file read and written again
// says what it said.

#include "common/decimal_text.hpp"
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

// Where a record stands in the file: its section's name and its line number (from 1). Records
// made by the writer have none.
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
  std::optional<double> center; // 1.5: us from the start of the shape
  double delay = 0;             // us
  double frequency_ppm = 0;     // 1.5: ppm of the system frequency
  double phase_ppm = 0;         // 1.5: rad per MHz of the system frequency
  double frequency = 0;         // Hz
  double phase = 0;             // rad
  char use = 'u';               // 1.5: the initial of excitation, refocusing, ... undefined
};

struct Gradient {
  Origin origin;
  bool trapezoid = false;
  double amplitude = 0; // Hz/m
  // Arbitrary gradients, 1.5: the amplitude at the start and the end, Hz/m.
  std::optional<double> first, last;
  std::int32_t shape = 0, time_shape = 0;
  double rise = 0, flat = 0, fall = 0; // trapezoids, us
  double delay = 0;                    // us
};

struct ADC {
  Origin origin;
  std::int64_t samples = 0;
  double dwell = 0;             // ns
  double delay = 0;             // us
  double frequency_ppm = 0;     // 1.5
  double phase_ppm = 0;         // 1.5
  double frequency = 0;         // Hz
  double phase = 0;             // rad
  std::int32_t phase_shape = 0; // 1.5: per-sample phase modulation, 0 for none
};

struct Shape {
  Origin origin;
  std::vector<double> samples; // decompressed
  // As stored: the compressed form, or the samples themselves where the file keeps them plain.
  std::vector<double> stored;
};

struct ExtensionEntry {
  Origin origin;
  std::int32_t type = 0, ref = 0, next = 0;
};

struct Rotation {
  Origin origin;
  double q0 = 1, qx = 0, qy = 0, qz = 0; // as written; the compiler normalises
};

// One object of the LABELSET or LABELINC extension: "id value LABEL".
struct LabelObject {
  Origin origin;
  LabelDirective directive;
};

// The specification of an extension kind that the reader keeps only as text (TRIGGERS, the
// soft DELAYS, RF_SHIMS, kinds it does not know): its lines' words, to be written back.
struct ExtensionText {
  std::vector<std::vector<std::string>> lines; // by object line, each line's words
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
  std::map<std::int32_t, ExtensionText> extension_texts; // by type id

  // The definition of that key, if the file has it.
  const Definition *definition(std::string_view key) const;
  // Sets a definition's value, appending it if the file has none.
  void define(const std::string &key, const std::string &value);
};

// Reads the text of a Pulseq file; `path` names it in errors. Throws "Invalid Pulseq
// file:\"<path>\" [SECTION] line N: <what>." for the first malformed line, and for a version other
// than 1.2 to 1.5.
File parse_file(std::string_view text, const std::string &path);

// The text of the records in the layout of `file.version` (1.4 or 1.5): every integer field as
// an integer, every other number as the shortest text that reads back as the same double, whole
// values without an exponent. The caller makes the records fit the version (file_versions.hpp).
std::string format_file(const File &file);

// The message every Pulseq error carries: file, section and line.
std::string error_text(const std::string &path, const Origin &origin, const std::string &what);

// The decimal conversion of every input file (common/decimal_text.hpp).
using vortiq::scaled_decimal;

} // namespace vortiq::pulseq
