// The sections of a Pulseq file read into its records, line by line, each line's layout decided
// by the file's version.
#include "pulseq/file_text.hpp"
#include "pulseq/shape_codec.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vortiq::pulseq {
namespace {

template <class Map, class Record>
void insert_unique(Map &map, std::int32_t id, Record record, const Fields &fields,
                   const char *kind) {
  if (id == 0)
    fields.fail(std::string(kind) + " id 0 is reserved for \"none\"");
  if (!map.emplace(id, std::move(record)).second)
    fields.fail(std::string(kind) + " id " + std::to_string(id) + " is defined twice");
}

void parse_version(File &file, const Section &section) {
  file.version_origin = {section.name, section.line};
  bool seen[3] = {false, false, false};
  for (const Line &line : section.lines) {
    const Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    f.expect_count(2, "major, minor or revision and a number");
    const std::string_view key = line.words[0];
    const int value = static_cast<int>(f.integer(1));
    if (key == "major")
      file.version.major = value, seen[0] = true;
    else if (key == "minor")
      file.version.minor = value, seen[1] = true;
    else if (key == "revision")
      file.version.revision = value, seen[2] = true;
    else
      f.fail("unknown version field \"" + std::string(key) + "\"");
  }
  if (!seen[0] || !seen[1])
    throw std::runtime_error(
        error_text(file.path, file.version_origin, "the version lacks its major or minor number"));
  if (file.version.major != 1 || file.version.minor < 2 || file.version.minor > 5)
    throw std::runtime_error(
        error_text(file.path, file.version_origin,
                   "unsupported format version " + std::to_string(file.version.major) + "." +
                       std::to_string(file.version.minor) + " (versions 1.2 to 1.5 are read)"));
}

void parse_definitions(File &file, const Section &section) {
  file.definitions_origin = {section.name, section.line};
  for (const Line &line : section.lines) {
    std::string value;
    for (std::size_t i = 1; i < line.words.size(); ++i) {
      if (i > 1)
        value += ' ';
      value += line.words[i];
    }
    file.definitions.push_back({{section.name, line.number}, std::string(line.words[0]), value});
  }
}

void parse_blocks(File &file, const Section &section) {
  const bool has_extensions = file.version.at_least(1, 3);
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    if (has_extensions)
      f.expect_count(8, file.version.at_least(1, 4) ? "id duration rf gx gy gz adc ext"
                                                    : "id delay rf gx gy gz adc ext");
    else
      f.expect_count(7, "id delay rf gx gy gz adc");
    Block b;
    b.id = f.integer(0);
    b.duration_or_delay = f.integer(1);
    if (b.duration_or_delay < 0)
      f.fail("negative block duration or delay id");
    b.rf = f.id(2);
    b.gx = f.id(3);
    b.gy = f.id(4);
    b.gz = f.id(5);
    b.adc = f.id(6);
    b.ext = has_extensions ? f.id(7) : 0;
    b.origin = origin;
    file.blocks.push_back(std::move(b));
  }
}

void parse_rf(File &file, const Section &section) {
  const Version v = file.version;
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    if (v.at_least(1, 5))
      f.expect_count(12, "id amp mag_id phase_id time_id center delay freq_ppm phase_ppm freq "
                         "phase use");
    else if (v.at_least(1, 4))
      f.expect_count(8, "id amp mag_id phase_id time_id delay freq phase");
    else
      f.expect_count(7, "id amp mag_id phase_id delay freq phase");
    RF rf;
    std::size_t i = 0;
    const std::int32_t id = f.id(i);
    rf.amplitude = f.number(++i);
    rf.magnitude_shape = f.id(++i);
    rf.phase_shape = f.id(++i);
    if (v.at_least(1, 4))
      rf.time_shape = f.id(++i);
    if (v.at_least(1, 5))
      rf.center = f.number(++i);
    rf.delay = f.time(++i);
    if (v.at_least(1, 5)) {
      rf.frequency_ppm = f.number(++i);
      rf.phase_ppm = f.number(++i);
    }
    rf.frequency = f.number(++i);
    rf.phase = f.number(++i);
    if (v.at_least(1, 5)) {
      if (f.word(++i).size() != 1)
        f.fail("the use field is not one letter");
      rf.use = f.word(i)[0];
    }
    if (rf.magnitude_shape == 0)
      f.fail("an RF event needs a magnitude shape");
    rf.origin = origin;
    insert_unique(file.rf, id, std::move(rf), f, "RF");
  }
}

void parse_gradients(File &file, const Section &section) {
  const Version v = file.version;
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    if (v.at_least(1, 5))
      f.expect_count(7, "id amp first last shape_id time_id delay");
    else if (v.at_least(1, 4))
      f.expect_count(5, "id amp shape_id time_id delay");
    else
      f.expect_count(4, "id amp shape_id delay");
    Gradient g;
    std::size_t i = 0;
    const std::int32_t id = f.id(i);
    g.amplitude = f.number(++i);
    if (v.at_least(1, 5)) {
      g.first = f.number(++i);
      g.last = f.number(++i);
    }
    g.shape = f.id(++i);
    if (v.at_least(1, 4))
      g.time_shape = f.signed_id(++i);
    g.delay = f.time(++i);
    if (g.shape == 0)
      f.fail("an arbitrary gradient needs a shape");
    g.origin = origin;
    insert_unique(file.gradients, id, std::move(g), f, "gradient");
  }
}

void parse_traps(File &file, const Section &section) {
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    f.expect_count(6, "id amp rise flat fall delay");
    Gradient g;
    g.trapezoid = true;
    const std::int32_t id = f.id(0);
    g.amplitude = f.number(1);
    g.rise = f.time(2);
    g.flat = f.time(3);
    g.fall = f.time(4);
    g.delay = f.time(5);
    g.origin = origin;
    insert_unique(file.gradients, id, std::move(g), f, "gradient");
  }
}

void parse_adc(File &file, const Section &section) {
  const bool v15 = file.version.at_least(1, 5);
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    if (v15)
      f.expect_count(9, "id num dwell delay freq_ppm phase_ppm freq phase phase_shape_id");
    else
      f.expect_count(6, "id num dwell delay freq phase");
    ADC a;
    std::size_t i = 0;
    const std::int32_t id = f.id(i);
    a.samples = f.integer(++i);
    a.dwell = f.number(++i);
    a.delay = f.time(++i);
    if (v15) {
      a.frequency_ppm = f.number(++i);
      a.phase_ppm = f.number(++i);
    }
    a.frequency = f.number(++i);
    a.phase = f.number(++i);
    if (v15)
      a.phase_shape = f.id(++i);
    if (a.samples < 0 || a.samples > std::numeric_limits<std::int32_t>::max())
      f.fail("the number of samples is out of range");
    if (!(a.dwell > 0))
      f.fail("the dwell time is not positive");
    a.origin = origin;
    insert_unique(file.adc, id, std::move(a), f, "ADC");
  }
}

void parse_delays(File &file, const Section &section) {
  if (file.version.at_least(1, 4))
    throw std::runtime_error(error_text(file.path, {section.name, section.line},
                                        "format 1.4 and later has no [DELAYS] section"));
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    f.expect_count(2, "id delay");
    const std::int32_t id = f.id(0);
    const double delay = f.time(1);
    insert_unique(file.delays, id, std::make_pair(origin, delay), f, "delay");
  }
}

void parse_rotation(File &file, const Fields &f) {
  f.expect_count(5, "id RotQuat0 RotQuatX RotQuatY RotQuatZ");
  Rotation r;
  const std::int32_t id = f.id(0);
  r.q0 = f.number(1);
  r.qx = f.number(2);
  r.qy = f.number(3);
  r.qz = f.number(4);
  const double norm = std::sqrt(r.q0 * r.q0 + r.qx * r.qx + r.qy * r.qy + r.qz * r.qz);
  // The file prints about six digits; a quaternion further from unit length is not one.
  if (!(std::abs(norm - 1.0) < 1e-4))
    f.fail("the rotation quaternion is not of unit length");
  r.origin = f.origin();
  insert_unique(file.rotations, id, std::move(r), f, "rotation");
}

// A LABELSET or LABELINC object: "id value LABEL".
void parse_label(File &file, const Fields &f, bool increment) {
  f.expect_count(3, "id value label");
  LabelObject object;
  const std::int32_t id = f.id(0);
  const std::int64_t value = f.integer(1);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    f.fail("the label value " + std::to_string(value) + " is beyond the 32-bit range");
  const auto label = label_named(f.word(2));
  if (!label)
    f.fail("unknown label \"" + std::string(f.word(2)) + "\" (the labels are " + label_names() +
           ")");
  object.directive = {*label, increment, static_cast<std::int32_t>(value)};
  if (const auto fault = directive_fault(object.directive))
    f.fail(*fault);
  object.origin = f.origin();
  insert_unique(increment ? file.label_increments : file.label_sets, id, std::move(object), f,
                increment ? "LABELINC" : "LABELSET");
}

// The list entries ("id type ref next"), then per extension kind a header "extension NAME id"
// and its specification lines. Rotations and labels are read; the lines of other kinds are kept
// as text.
void parse_extensions(File &file, const Section &section) {
  std::string current; // the extension kind whose lines follow, empty for list entries
  std::int32_t current_type = 0;
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    if (line.words[0] == "extension") {
      f.expect_count(3, "extension NAME id");
      current = std::string(line.words[1]);
      current_type = f.id(2);
      if (!file.extension_names.emplace(current_type, current).second)
        f.fail("extension type id " + std::to_string(current_type) + " is declared twice");
      if (current != "ROTATIONS" && current != "LABELSET" && current != "LABELINC")
        file.extension_texts[current_type];
      continue;
    }
    if (current.empty()) {
      f.expect_count(4, "id type ref next_id");
      ExtensionEntry e;
      const std::int32_t id = f.id(0);
      e.type = f.id(1);
      e.ref = f.id(2);
      e.next = f.id(3);
      e.origin = origin;
      insert_unique(file.extensions, id, std::move(e), f, "extension");
    } else if (current == "ROTATIONS") {
      parse_rotation(file, f);
    } else if (current == "LABELSET" || current == "LABELINC") {
      parse_label(file, f, current == "LABELINC");
    } else {
      std::vector<std::string> words(line.words.begin(), line.words.end());
      file.extension_texts[current_type].lines.push_back(std::move(words));
    }
  }
}

void parse_shapes(File &file, const Section &section) {
  const bool may_be_plain = file.version.at_least(1, 4);
  std::int32_t id = 0;
  std::int64_t count = -1;
  Origin shape_origin;
  std::vector<double> stored;
  const auto finish = [&]() {
    if (id == 0)
      return;
    if (count < 0)
      throw std::runtime_error(error_text(file.path, shape_origin, "shape lacks num_samples"));
    Shape shape{shape_origin,
                decompress(stored, count, may_be_plain,
                           [&](const std::string &what) {
                             throw std::runtime_error(error_text(file.path, shape_origin, what));
                           }),
                stored};
    if (!file.shapes.emplace(id, std::move(shape)).second)
      throw std::runtime_error(error_text(file.path, shape_origin,
                                          "shape id " + std::to_string(id) + " is defined twice"));
  };
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    if (line.words[0] == "shape_id") {
      finish();
      f.expect_count(2, "shape_id N");
      id = f.id(1);
      if (id == 0)
        f.fail("shape id 0 is reserved for \"none\"");
      count = -1;
      stored.clear();
      shape_origin = origin;
    } else if (line.words[0] == "num_samples") {
      f.expect_count(2, "num_samples N");
      if (id == 0 || count >= 0 || !stored.empty())
        f.fail("num_samples out of place");
      count = f.integer(1);
    } else {
      if (id == 0 || count < 0)
        f.fail("shape samples before shape_id and num_samples");
      for (std::size_t i = 0; i < line.words.size(); ++i)
        stored.push_back(f.number(i));
    }
  }
  finish();
}

} // namespace

File parse_file(std::string_view text, const std::string &path) {
  File file;
  file.path = path;
  const std::vector<Section> sections = split_sections(text, path);
  const Section *version = nullptr;
  for (const Section &s : sections)
    if (s.name == "VERSION")
      version = &s;
  if (version == nullptr)
    throw std::runtime_error(error_text(path, {}, "no [VERSION] section"));
  parse_version(file, *version);

  bool seen_blocks = false;
  for (const Section &s : sections) {
    if (s.name == "VERSION" || s.name == "SIGNATURE")
      continue;
    if (s.name == "DEFINITIONS")
      parse_definitions(file, s);
    else if (s.name == "BLOCKS")
      parse_blocks(file, s), seen_blocks = true;
    else if (s.name == "RF")
      parse_rf(file, s);
    else if (s.name == "GRADIENTS")
      parse_gradients(file, s);
    else if (s.name == "TRAP")
      parse_traps(file, s);
    else if (s.name == "ADC")
      parse_adc(file, s);
    else if (s.name == "DELAYS")
      parse_delays(file, s);
    else if (s.name == "EXTENSIONS")
      parse_extensions(file, s);
    else if (s.name == "SHAPES")
      parse_shapes(file, s);
    else
      throw std::runtime_error(
          error_text(path, {s.name, s.line}, "unknown section [" + s.name + "]"));
  }
  if (!seen_blocks || file.blocks.empty())
    throw std::runtime_error(error_text(path, {}, "the file declares no block"));
  return file;
}

} // namespace vortiq::pulseq
