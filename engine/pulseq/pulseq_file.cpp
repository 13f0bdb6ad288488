#include "pulseq/pulseq_file.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace vortiq::pulseq {

std::string error_text(const std::string &path, const Origin &origin, const std::string &what) {
  std::ostringstream text;
  text << "Invalid Pulseq file:\"" << path << "\"";
  if (!origin.section.empty())
    text << " [" << origin.section << "]";
  if (origin.line > 0)
    text << " line " << origin.line;
  text << ": " << what << ".";
  return text.str();
}

std::optional<double> scaled_decimal(std::string_view text, int power) {
  // Shift the decimal exponent in the text, then convert once: the result is the exact decimal
  // value rounded to the nearest double.
  std::string shifted(text);
  const std::size_t e = shifted.find_first_of("eE");
  long exponent = 0;
  if (e != std::string::npos) {
    const std::string_view digits = std::string_view(shifted).substr(e + 1);
    const char *begin = digits.data() + (!digits.empty() && digits[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, digits.data() + digits.size(), exponent);
    if (error != std::errc() || end != digits.data() + digits.size() || begin == end)
      return std::nullopt;
    shifted.resize(e);
  }
  shifted += "e" + std::to_string(exponent + power);
  const char *begin = shifted.data() + (!shifted.empty() && shifted[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, error] = std::from_chars(begin, shifted.data() + shifted.size(), value);
  if (error != std::errc() || end != shifted.data() + shifted.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

const File::Definition *File::definition(std::string_view key) const {
  for (const Definition &d : definitions)
    if (d.key == key)
      return &d;
  return nullptr;
}

namespace {

struct Line {
  std::size_t number = 0;
  std::vector<std::string_view> words;
};

struct Section {
  std::string name;
  std::size_t line = 0; // of the [NAME] header
  std::vector<Line> lines;
};

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
      ++i;
    if (i > start)
      words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Reads the fields of one record line; every failure names the line.
class Fields {
public:
  Fields(const File &file, const Origin &origin, const Line &line)
      : file_(file), origin_(origin), line_(line) {}

  [[noreturn]] void fail(const std::string &what) const {
    throw std::runtime_error(error_text(file_.path, origin_, what));
  }

  void expect_count(std::size_t count, const char *layout) const {
    if (line_.words.size() != count) {
      std::ostringstream what;
      what << "expected " << count << " fields (" << layout << "), found " << line_.words.size();
      fail(what.str());
    }
  }

  double number(std::size_t i, int power = 0) const {
    const auto value = scaled_decimal(line_.words[i], power);
    if (!value)
      fail("field " + std::to_string(i + 1) + " \"" + std::string(line_.words[i]) +
           "\" is not a number");
    return *value;
  }

  std::int64_t integer(std::size_t i) const {
    std::int64_t value = 0;
    const std::string_view w = line_.words[i];
    const auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (error != std::errc() || end != w.data() + w.size())
      fail("field " + std::to_string(i + 1) + " \"" + std::string(w) + "\" is not an integer");
    return value;
  }

  // A delay or duration: a number that is not negative.
  double time(std::size_t i) const {
    const double value = number(i);
    if (value < 0)
      fail("field " + std::to_string(i + 1) +
           " is a negative time: " + std::string(line_.words[i]));
    return value;
  }

  // Ids are 32-bit and not negative (0 means none where a reference is optional).
  std::int32_t id(std::size_t i) const {
    const std::int64_t value = integer(i);
    if (value < 0 || value > std::numeric_limits<std::int32_t>::max())
      fail("field " + std::to_string(i + 1) + " is not a valid id: " + std::to_string(value));
    return static_cast<std::int32_t>(value);
  }

  // Time shapes of gradients may be -1 (oversampled); other references not.
  std::int32_t signed_id(std::size_t i) const {
    const std::int64_t value = integer(i);
    if (value < -1 || value > std::numeric_limits<std::int32_t>::max())
      fail("field " + std::to_string(i + 1) + " is not a valid id: " + std::to_string(value));
    return static_cast<std::int32_t>(value);
  }

  const Origin &origin() const { return origin_; }

private:
  const File &file_;
  const Origin &origin_;
  const Line &line_;
};

template <class Map, class Record>
void insert_unique(Map &map, std::int32_t id, Record record, const Fields &fields,
                   const char *kind) {
  if (id == 0)
    fields.fail(std::string(kind) + " id 0 is reserved for \"none\"");
  if (!map.emplace(id, std::move(record)).second)
    fields.fail(std::string(kind) + " id " + std::to_string(id) + " is defined twice");
}

// The format's run-length compression of the derivative: a value that repeats is followed by
// the number of further repetitions; the samples are the running sum. From 1.4 on, a shape
// whose stored count equals its sample count is stored uncompressed.
std::vector<double> decompress(const std::vector<double> &packed, std::int64_t count,
                               bool may_be_plain, const File &file, const Origin &origin) {
  const auto fail = [&](const std::string &what) {
    throw std::runtime_error(error_text(file.path, origin, what));
  };
  if (count < 0)
    fail("negative num_samples");
  const std::size_t n = static_cast<std::size_t>(count);
  if (may_be_plain && packed.size() == n)
    return packed;
  std::vector<double> samples; // not reserved: num_samples is only checked once decoded
  for (std::size_t i = 0; i < packed.size();) {
    if (i + 1 < packed.size() && packed[i] == packed[i + 1]) {
      if (i + 2 >= packed.size())
        fail("a repeated value is not followed by its repetition count");
      const double repeats = packed[i + 2];
      if (!(repeats >= 0) || repeats != std::floor(repeats) ||
          repeats > static_cast<double>(n - samples.size()))
        fail("invalid repetition count " + std::to_string(repeats));
      samples.insert(samples.end(), static_cast<std::size_t>(repeats) + 2, packed[i]);
      i += 3;
    } else {
      samples.push_back(packed[i]);
      ++i;
    }
    if (samples.size() > n)
      break;
  }
  if (samples.size() != n)
    fail("the shape decompresses to " + std::to_string(samples.size()) + " samples, not the " +
         std::to_string(n) + " of num_samples");
  double sum = 0;
  for (double &s : samples) {
    sum += s;
    s = sum;
  }
  return samples;
}

std::vector<Section> split_sections(std::string_view text, const std::string &path) {
  std::vector<Section> sections;
  std::size_t number = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const std::vector<std::string_view> words = split_words(raw);
    if (words.empty() || words[0].front() == '#')
      continue;
    if (words[0].front() == '[') {
      if (words.size() != 1 || words[0].back() != ']' || words[0].size() < 3)
        throw std::runtime_error(error_text(
            path, {"", number}, "malformed section header \"" + std::string(raw) + "\""));
      sections.push_back({std::string(words[0].substr(1, words[0].size() - 2)), number, {}});
      continue;
    }
    if (sections.empty())
      throw std::runtime_error(error_text(path, {"", number}, "text before the first section"));
    sections.back().lines.push_back({number, words});
  }
  return sections;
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
      f.number(++i); // centre: where the effective rotation lies; not needed to play the pulse
    rf.delay = f.time(++i);
    if (v.at_least(1, 5)) {
      rf.frequency_ppm = f.number(++i);
      rf.phase_ppm = f.number(++i);
    }
    rf.frequency = f.number(++i, -3);
    rf.phase = f.number(++i);
    if (v.at_least(1, 5) && line.words[++i].size() != 1)
      f.fail("the use field is not one letter");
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
    a.dwell = f.number(++i, -3);
    a.delay = f.time(++i);
    if (v15) {
      a.frequency_ppm = f.number(++i);
      a.phase_ppm = f.number(++i);
    }
    a.frequency = f.number(++i, -3);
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

// A LABELSET or LABELINC object: "id value LABEL".
void parse_label(File &file, const Fields &f, const Line &line, bool increment) {
  f.expect_count(3, "id value label");
  LabelObject object;
  const std::int32_t id = f.id(0);
  const std::int64_t value = f.integer(1);
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    f.fail("the label value " + std::to_string(value) + " is beyond the 32-bit range");
  const auto label = label_named(line.words[2]);
  if (!label)
    f.fail("unknown label \"" + std::string(line.words[2]) + "\" (the labels are " + label_names() +
           ")");
  object.directive = {*label, increment, static_cast<std::int32_t>(value)};
  if (const auto fault = directive_fault(object.directive))
    f.fail(*fault);
  object.origin = f.origin();
  insert_unique(increment ? file.label_increments : file.label_sets, id, std::move(object), f,
                increment ? "LABELINC" : "LABELSET");
}

// The list entries ("id type ref next"), then per extension kind a header "extension NAME id"
// and its specification lines. Rotations and labels are read; the other kinds' lines are
// checked for nothing but belonging to a header.
void parse_extensions(File &file, const Section &section) {
  std::string current; // the extension kind whose lines follow, empty for list entries
  for (const Line &line : section.lines) {
    Origin origin{section.name, line.number};
    Fields f(file, origin, line);
    if (line.words[0] == "extension") {
      f.expect_count(3, "extension NAME id");
      current = std::string(line.words[1]);
      const std::int32_t type = f.id(2);
      if (!file.extension_names.emplace(type, current).second)
        f.fail("extension type id " + std::to_string(type) + " is declared twice");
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
      r.q0 /= norm, r.qx /= norm, r.qy /= norm, r.qz /= norm;
      r.origin = origin;
      insert_unique(file.rotations, id, std::move(r), f, "rotation");
    } else if (current == "LABELSET" || current == "LABELINC") {
      parse_label(file, f, line, current == "LABELINC");
    }
  }
}

void parse_shapes(File &file, const Section &section) {
  const bool may_be_plain = file.version.at_least(1, 4);
  std::int32_t id = 0;
  std::int64_t count = -1;
  Origin shape_origin;
  std::vector<double> packed;
  const auto finish = [&]() {
    if (id == 0)
      return;
    if (count < 0)
      throw std::runtime_error(error_text(file.path, shape_origin, "shape lacks num_samples"));
    Shape shape{shape_origin, decompress(packed, count, may_be_plain, file, shape_origin)};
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
      packed.clear();
      shape_origin = origin;
    } else if (line.words[0] == "num_samples") {
      f.expect_count(2, "num_samples N");
      if (id == 0 || count >= 0 || !packed.empty())
        f.fail("num_samples out of place");
      count = f.integer(1);
    } else {
      if (id == 0 || count < 0)
        f.fail("shape samples before shape_id and num_samples");
      for (std::size_t i = 0; i < line.words.size(); ++i)
        packed.push_back(f.number(i));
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
