// The records of a Pulseq file written as its text, in the layout of format 1.4 or 1.5.
#include "pulseq/file_text.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace vortiq::pulseq {
namespace {

// Writes the words of one record line, separated by single spaces.
class LineText {
public:
  explicit LineText(std::ostringstream &out) : out_(out) {}
  ~LineText() { out_ << '\n'; }
  LineText &integer(std::int64_t value) { return word(integer_text(value)); }
  // An integer field from a number the caller has made whole (a delay, a duration).
  LineText &whole(double value) {
    if (!is_whole(value))
      throw std::logic_error("Pulseq writer: " + number_text(value) + " in an integer field");
    return word(integer_text(static_cast<std::int64_t>(value)));
  }
  LineText &number(double value) { return word(number_text(value)); }
  LineText &word(const std::string &text) {
    if (!first_)
      out_ << ' ';
    first_ = false;
    out_ << text;
    return *this;
  }

private:
  std::ostringstream &out_;
  bool first_ = true;
};

void write_blocks(std::ostringstream &out, const File &f) {
  out << "\n# Format of blocks:\n# NUM DUR RF  GX  GY  GZ  ADC  EXT\n[BLOCKS]\n";
  for (const Block &b : f.blocks)
    LineText(out)
        .integer(b.id)
        .integer(b.duration_or_delay)
        .integer(b.rf)
        .integer(b.gx)
        .integer(b.gy)
        .integer(b.gz)
        .integer(b.adc)
        .integer(b.ext);
}

void write_rf(std::ostringstream &out, const File &f, bool v15) {
  if (f.rf.empty())
    return;
  if (v15)
    out << "\n# Format of RF events:\n"
           "# id amplitude mag_id phase_id time_shape_id center delay freq_ppm phase_ppm freq "
           "phase use\n"
           "# ..        Hz   ....     ....          ....     us    us     ppm   rad/MHz   Hz  "
           " rad  ..\n[RF]\n";
  else
    out << "\n# Format of RF events:\n"
           "# id amplitude mag_id phase_id time_shape_id delay freq phase\n"
           "# ..        Hz   ....     ....          ....    us   Hz   rad\n[RF]\n";
  for (const auto &[id, rf] : f.rf) {
    LineText line(out);
    line.integer(id)
        .number(rf.amplitude)
        .integer(rf.magnitude_shape)
        .integer(rf.phase_shape)
        .integer(rf.time_shape);
    if (v15)
      line.number(rf.center.value_or(0.0));
    line.whole(rf.delay);
    if (v15)
      line.number(rf.frequency_ppm).number(rf.phase_ppm);
    line.number(rf.frequency).number(rf.phase);
    if (v15)
      line.word(std::string(1, rf.use));
  }
}

void write_gradients(std::ostringstream &out, const File &f, bool v15) {
  bool arbitrary = false, trapezoids = false;
  for (const auto &entry : f.gradients)
    (entry.second.trapezoid ? trapezoids : arbitrary) = true;
  if (arbitrary) {
    if (v15)
      out << "\n# Format of arbitrary gradients:\n"
             "#   time_shape_id of 0 means default timing (stepping with grad_raster starting "
             "at 1/2 of grad_raster)\n"
             "# id amplitude first last amp_shape_id time_shape_id delay\n"
             "# ..      Hz/m  Hz/m Hz/m        ..         ..          us\n[GRADIENTS]\n";
    else
      out << "\n# Format of arbitrary gradients:\n"
             "# id amplitude amp_shape_id time_shape_id delay\n"
             "# ..      Hz/m       ..           ..    us\n[GRADIENTS]\n";
    for (const auto &[id, g] : f.gradients) {
      if (g.trapezoid)
        continue;
      LineText line(out);
      line.integer(id).number(g.amplitude);
      if (v15)
        line.number(g.first.value_or(0.0)).number(g.last.value_or(0.0));
      line.integer(g.shape).integer(g.time_shape).whole(g.delay);
    }
  }
  if (trapezoids) {
    out << "\n# Format of trapezoid gradients:\n# id amplitude rise flat fall delay\n"
           "# ..      Hz/m   us   us   us    us\n[TRAP]\n";
    for (const auto &[id, g] : f.gradients)
      if (g.trapezoid)
        LineText(out)
            .integer(id)
            .number(g.amplitude)
            .whole(g.rise)
            .whole(g.flat)
            .whole(g.fall)
            .whole(g.delay);
  }
}

void write_adc(std::ostringstream &out, const File &f, bool v15) {
  if (f.adc.empty())
    return;
  if (v15)
    out << "\n# Format of ADC events:\n"
           "# id num dwell delay freq_ppm phase_ppm freq phase phase_id\n"
           "# ..  ..    ns    us      ppm   rad/MHz   Hz   rad       ..\n[ADC]\n";
  else
    out << "\n# Format of ADC events:\n# id num dwell delay freq phase\n"
           "# ..  ..    ns    us   Hz   rad\n[ADC]\n";
  for (const auto &[id, a] : f.adc) {
    LineText line(out);
    line.integer(id).integer(a.samples).number(a.dwell).whole(a.delay);
    if (v15)
      line.number(a.frequency_ppm).number(a.phase_ppm);
    line.number(a.frequency).number(a.phase);
    if (v15)
      line.integer(a.phase_shape);
  }
}

void write_extensions(std::ostringstream &out, const File &f) {
  if (f.extensions.empty() && f.extension_names.empty())
    return;
  out << "\n# Format of extension lists:\n# id type ref next_id\n"
         "# next_id of 0 terminates the list\n[EXTENSIONS]\n";
  for (const auto &[id, e] : f.extensions)
    LineText(out).integer(id).integer(e.type).integer(e.ref).integer(e.next);
  for (const auto &[type, name] : f.extension_names) {
    out << "\n";
    if (name == "LABELSET" || name == "LABELINC") {
      out << "# id " << (name == "LABELSET" ? "set" : "inc") << " labelstring\n";
      out << "extension " << name << " " << type << "\n";
      for (const auto &[id, object] : name == "LABELSET" ? f.label_sets : f.label_increments)
        LineText(out)
            .integer(id)
            .integer(object.directive.value)
            .word(std::string(label_name(object.directive.label)));
    } else if (name == "ROTATIONS") {
      out << "# id RotQuat0 RotQuatX RotQuatY RotQuatZ\nextension ROTATIONS " << type << "\n";
      for (const auto &[id, r] : f.rotations)
        LineText(out).integer(id).number(r.q0).number(r.qx).number(r.qy).number(r.qz);
    } else {
      out << "extension " << name << " " << type << "\n";
      if (const auto text = f.extension_texts.find(type); text != f.extension_texts.end())
        for (const std::vector<std::string> &words : text->second.lines) {
          LineText line(out);
          for (const std::string &w : words)
            line.word(w);
        }
    }
  }
}

void write_shapes(std::ostringstream &out, const File &f) {
  if (f.shapes.empty())
    return;
  out << "\n# Sequence Shapes\n[SHAPES]\n";
  for (const auto &[id, shape] : f.shapes) {
    out << "\nshape_id " << id << "\nnum_samples " << shape.samples.size() << "\n";
    for (double v : shape.stored)
      LineText(out).number(v);
  }
}

} // namespace

std::string format_file(const File &f) {
  if (!f.version.at_least(1, 4) || f.version.at_least(1, 6))
    throw std::logic_error("Pulseq writer: only versions 1.4 and 1.5 are written");
  const bool v15 = f.version.at_least(1, 5);
  std::ostringstream out;
  out << "# Pulseq sequence file\n# Written by vortiq\n\n[VERSION]\nmajor " << f.version.major
      << "\nminor " << f.version.minor << "\nrevision " << f.version.revision << "\n";
  if (!f.definitions.empty()) {
    out << "\n[DEFINITIONS]\n";
    for (const File::Definition &d : f.definitions)
      out << d.key << (d.value.empty() ? "" : " ") << d.value << "\n";
  }
  write_blocks(out, f);
  write_rf(out, f, v15);
  write_gradients(out, f, v15);
  write_adc(out, f, v15);
  write_extensions(out, f);
  write_shapes(out, f);
  return out.str();
}

} // namespace vortiq::pulseq
