#include "pulseq/pulseq_writer.hpp"

#include "common/physical_constants.hpp"
#include "common/replace_file.hpp"
#include "timeline/gradient_waveform.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace vortiq {
namespace {

constexpr double gradient_raster = 10.0;  // us; also the block raster
constexpr double default_rf_raster = 1.0; // us
constexpr double adc_raster = 0.1;        // us
// How far a time may lie from its raster point and still be on it: the rounding of times that
// were sums of decimal steps.
constexpr double raster_tolerance = 1e-6; // in raster units

// Where the writer reports an event the format cannot hold faithfully: writing stops at the
// first; a check of the whole timeline notes every one and writes on.
class Obstacles {
public:
  explicit Obstacles(PulseqObstacles *noted = nullptr) : noted_(noted) {}
  void report(const std::string &what) const {
    if (noted_ == nullptr)
      throw std::runtime_error("Cannot write the sequence as Pulseq: " + what + ".");
    if (noted_->first.size() < noted_->limit)
      noted_->first.push_back(what);
    ++noted_->count;
  }

private:
  PulseqObstacles *noted_;
};

// Shortest text that reads back as the same double.
std::string number(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string us(double t) { return number(t) + " us"; }

bool on_raster(double t, double raster) {
  const double units = t / raster;
  return std::abs(units - std::round(units)) <= raster_tolerance;
}

// An RF pulse or acquisition window and the time span it occupies.
struct Occupant {
  double start, end;
  const RFEvent *rf = nullptr;
  const ADEvent *adc = nullptr;
  std::string name() const {
    return rf ? "the RF pulse at " + us(rf->time) : "the acquisition at " + us(adc->time);
  }
};

struct Block {
  double start = 0, end = 0;
  const RFEvent *rf = nullptr;
  const ADEvent *adc = nullptr;
};

double raster_floor(double t) {
  return std::floor(t / gradient_raster + raster_tolerance) * gradient_raster;
}
double raster_ceil(double t) {
  return std::ceil(t / gradient_raster - raster_tolerance) * gradient_raster;
}

// Blocks hold at most one pulse and one window; a new block starts on the first raster point
// after the previous occupant wherever the next one leaves room for it.
std::vector<Block> cut_blocks(const CompiledSequence &sequence, double first, double last,
                              const Obstacles &obstacles) {
  std::vector<Occupant> occupants;
  for (const Event &event : sequence.events) {
    if (const auto *rf = std::get_if<RFEvent>(&event); rf && !rf->samples.empty())
      occupants.push_back(
          {rf->time, rf->time + static_cast<double>(rf->samples.size()) * rf->pitch, rf, nullptr});
    else if (const auto *adc = std::get_if<ADEvent>(&event); adc && adc->points > 0)
      occupants.push_back(
          {adc->time - adc->pitch / 2, adc->time + (adc->points - 0.5) * adc->pitch, nullptr, adc});
  }
  std::stable_sort(occupants.begin(), occupants.end(),
                   [](const Occupant &a, const Occupant &b) { return a.start < b.start; });
  const Occupant *last_rf = nullptr, *last_adc = nullptr;
  for (const Occupant &o : occupants) {
    const Occupant *&previous = o.rf ? last_rf : last_adc;
    if (previous != nullptr && o.start < previous->end - raster_tolerance)
      obstacles.report(o.name() + " overlaps " + previous->name());
    previous = &o;
  }

  std::vector<Block> blocks;
  Block current{first, first, nullptr, nullptr};
  double occupied_until = first;
  for (const Occupant &o : occupants) {
    const double cut = raster_ceil(occupied_until);
    const bool can_cut = cut <= o.start + raster_tolerance * gradient_raster;
    if (can_cut && (current.rf != nullptr || current.adc != nullptr)) {
      current.end = cut;
      blocks.push_back(current);
      current = Block{cut, cut, nullptr, nullptr};
    } else if (o.rf ? current.rf != nullptr : current.adc != nullptr) {
      obstacles.report(o.name() + " follows " +
                       (o.rf ? "the RF pulse at " + us(current.rf->time)
                             : "the acquisition at " + us(current.adc->time)) +
                       " too closely for a block of its own on the " + us(gradient_raster) +
                       " raster");
    }
    if (o.rf != nullptr)
      current.rf = o.rf;
    else
      current.adc = o.adc;
    occupied_until = std::max(occupied_until, o.end);
  }
  current.end = std::max(raster_ceil(std::max(occupied_until, last)), current.start);
  if (current.end > current.start || blocks.empty())
    blocks.push_back(current);
  return blocks;
}

// The format's compression: derivatives, a value that repeats written twice and followed by the
// count of further repeats. Stored plain where that is not shorter.
std::vector<double> compressed(const std::vector<double> &samples) {
  std::vector<double> d(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    d[i] = samples[i] - (i > 0 ? samples[i - 1] : 0.0);
  std::vector<double> out;
  for (std::size_t i = 0; i < d.size();) {
    std::size_t run = 1;
    while (i + run < d.size() && d[i + run] == d[i])
      ++run;
    if (run >= 2) {
      out.insert(out.end(), {d[i], d[i], static_cast<double>(run - 2)});
    } else {
      out.push_back(d[i]);
    }
    i += run;
  }
  return out.size() < samples.size() ? out : samples;
}

class Writer {
public:
  Writer(const CompiledSequence &s, Obstacles obstacles) : sequence_(s), obstacles_(obstacles) {}

  std::string text() {
    // The physical gradient along each axis, as the solver's walker plays the channels.
    std::array<Waveform, 3> axes = axis_waveforms(axis_corners(sequence_));
    double first = 0, last = sequence_.clock;
    for (const Event &e : sequence_.events)
      first = std::min(first, event_time(e));
    for (const Waveform &w : axes)
      if (!w.corners.empty()) {
        first = std::min(first, w.corners.front().time);
        last = std::max(last, w.corners.back().time);
      }
    const std::vector<Block> blocks = cut_blocks(sequence_, raster_floor(first), last, obstacles_);
    choose_rf_raster(blocks);

    std::ostringstream out;
    out << "# Pulseq sequence file\n# Written by vortiq\n\n[VERSION]\nmajor 1\nminor 4\n"
           "revision 1\n\n[DEFINITIONS]\nAdcRasterTime 1e-07\nBlockDurationRaster 1e-05\n"
           "GradientRasterTime 1e-05\n";
    if (!sequence_.name.empty())
      out << "Name " << sequence_.name << "\n";
    out << "RadiofrequencyRasterTime " << number(rf_raster_) << "e-6\n";
    if (blocks.front().start != 0)
      out << "# The timeline started at " << us(blocks.front().start) << "; it starts at 0 here.\n";
    out << "\n# Format of blocks:\n# NUM DUR RF  GX  GY  GZ  ADC  EXT\n[BLOCKS]\n";
    std::size_t number_of_block = 0;
    for (const Block &b : blocks) {
      const long duration = std::lround((b.end - b.start) / gradient_raster);
      out << ++number_of_block << " " << duration << " " << rf_id(b) << " "
          << gradient_id(axes[0], b, "x") << " " << gradient_id(axes[1], b, "y") << " "
          << gradient_id(axes[2], b, "z") << " " << adc_id(b) << " " << extension_id(b) << "\n";
    }
    write_library(out, "RF",
                  "# id amplitude mag_id phase_id time_shape_id delay freq phase\n"
                  "# ..        Hz   ....     ....          ....    us   Hz   rad",
                  rf_lines_);
    write_library(out, "GRADIENTS",
                  "# id amplitude amp_shape_id time_shape_id delay\n# ..      Hz/m       ..  "
                  "         ..    us",
                  gradient_lines_);
    write_library(out, "TRAP",
                  "# id amplitude rise flat fall delay\n# ..      Hz/m   us   us   "
                  "us    us",
                  trap_lines_);
    write_library(out, "ADC", "# id num dwell delay freq phase\n# ..  ..    ns    us   Hz   rad",
                  adc_lines_);
    write_extensions(out);
    if (!shape_lines_.empty()) {
      out << "\n# Sequence Shapes\n[SHAPES]\n";
      for (const auto &[id, text] : shape_texts_)
        out << "\nshape_id " << id << "\n" << text;
    }
    return out.str();
  }

private:
  static void write_library(std::ostringstream &out, const char *section, const char *format,
                            const std::map<std::string, int> &lines) {
    if (lines.empty())
      return;
    std::vector<std::pair<int, std::string>> ordered;
    for (const auto &[text, id] : lines)
      ordered.emplace_back(id, text);
    std::sort(ordered.begin(), ordered.end());
    out << "\n" << format << "\n[" << section << "]\n";
    for (const auto &[id, text] : ordered)
      out << id << " " << text << "\n";
  }

  // Identical lines share one id, as the format intends.
  static int intern(std::map<std::string, int> &lines, const std::string &text, int &next) {
    const auto [it, added] = lines.emplace(text, next);
    if (added)
      ++next;
    return it->second;
  }

  int shape_id(const std::vector<double> &samples) {
    std::ostringstream text;
    text << "num_samples " << samples.size() << "\n";
    for (double v : compressed(samples))
      text << number(v) << "\n";
    const int id = intern(shape_lines_, text.str(), next_shape_);
    shape_texts_.emplace(id, text.str());
    return id;
  }

  // Pulses sampled at one spacing that fits every pulse's start are written on that raster, so
  // each sample stays one step of the solver; otherwise on 1 us, each sample repeated.
  void choose_rf_raster(const std::vector<Block> &blocks) {
    double pitch = 0;
    for (const Block &b : blocks)
      if (b.rf != nullptr) {
        if (pitch == 0)
          pitch = b.rf->pitch;
        if (b.rf->pitch != pitch || !on_raster(b.rf->time - b.start, pitch) ||
            !on_raster(pitch, default_rf_raster))
          return;
      }
    if (pitch > 0)
      rf_raster_ = std::round(pitch / default_rf_raster) * default_rf_raster;
  }

  int rf_id(const Block &b) {
    if (b.rf == nullptr)
      return 0;
    const RFEvent &rf = *b.rf;
    const double delay = rf.time - b.start;
    if (!on_raster(delay, rf_raster_))
      obstacles_.report("the RF pulse at " + us(rf.time) + " starts off the " + us(rf_raster_) +
                        " RF raster");
    if (!on_raster(rf.pitch, rf_raster_) || std::round(rf.pitch / rf_raster_) < 1)
      obstacles_.report("the RF pulse at " + us(rf.time) + " has a sample spacing of " +
                        us(rf.pitch) + ", not a multiple of the " + us(rf_raster_) + " RF raster");
    const std::size_t repeat = static_cast<std::size_t>(std::lround(rf.pitch / rf_raster_));
    // The phase at the peak becomes the pulse's phase offset, so that pulses differing only in
    // it (RF spoiling) share their shapes; the shapes are rounded to 1e-12 to make such shapes
    // equal in every digit, far below the float32 the simulation computes in.
    std::size_t at_peak = 0;
    for (std::size_t i = 0; i < rf.samples.size(); ++i)
      if (std::abs(rf.samples[i]) > std::abs(rf.samples[at_peak]))
        at_peak = i;
    const double peak = std::abs(rf.samples[at_peak]);
    const double offset = peak > 0 ? std::arg(rf.samples[at_peak]) : 0.0;
    const auto quantised = [](double v) { return std::round(v * 1e12) / 1e12; };
    std::vector<double> magnitude, phase;
    for (const auto &w : rf.samples) {
      double turns = quantised((std::arg(w) - offset) / (2 * pi));
      turns -= std::floor(turns);
      const double m = peak > 0 ? quantised(std::abs(w) / peak) : 0.0;
      for (std::size_t k = 0; k < repeat; ++k) {
        magnitude.push_back(m);
        phase.push_back(turns);
      }
    }
    const int mag = shape_id(magnitude), ph = shape_id(phase);
    const std::string line = number(peak * gyromagnetic_ratio) + " " + std::to_string(mag) + " " +
                             std::to_string(ph) + " 0 " + number(std::round(delay)) + " 0 " +
                             number(offset);
    return intern(rf_lines_, line, next_rf_);
  }

  int adc_id(const Block &b) {
    if (b.adc == nullptr)
      return 0;
    const ADEvent &adc = *b.adc;
    if (adc.factor != 1.0)
      obstacles_.report("the acquisition at " + us(adc.time) + " has a receiver factor of " +
                        number(adc.factor) + ", which the format cannot hold");
    if (!on_raster(adc.pitch, adc_raster))
      obstacles_.report("the acquisition at " + us(adc.time) + " has a dwell time of " +
                        us(adc.pitch) + ", off the " + us(adc_raster) + " ADC raster");
    // The reader's inverse: the offset demodulates, negated here; its phase at the window start.
    const double frequency = -adc.frequency; // kHz
    const double phase = adc.phase - radians_per_khz_us * frequency * 0.5 * adc.pitch;
    const double delay = adc.time - adc.pitch / 2 - b.start;
    const std::string line = std::to_string(adc.points) + " " +
                             number(std::round(adc.pitch / adc_raster) * 100) + " " +
                             number(delay) + " " + number(frequency * 1e3) + " " + number(phase);
    return intern(adc_lines_, line, next_adc_);
  }

  // The labels the block's window said, as a list of LABELSET and LABELINC objects; equal lists
  // share their entries.
  int extension_id(const Block &b) {
    if (b.adc == nullptr)
      return 0;
    const std::vector<LabelDirective> &said = sequence_.labels_of(*b.adc).said;
    std::vector<std::pair<int, int>> chain; // (type, object id)
    for (const LabelDirective &d : said) {
      const std::string object = std::to_string(d.value) + " " + std::string(label_name(d.label));
      auto &objects = d.increment ? label_increments_ : label_sets_;
      chain.emplace_back(d.increment ? label_increment_type : label_set_type,
                         intern(objects, object, d.increment ? next_increment_ : next_set_));
    }
    if (chain.empty())
      return 0;
    const auto known = chains_.find(chain);
    if (known != chains_.end())
      return known->second;
    const int first = static_cast<int>(extension_lines_.size()) + 1;
    for (std::size_t i = 0; i < chain.size(); ++i)
      extension_lines_.push_back(std::to_string(chain[i].first) + " " +
                                 std::to_string(chain[i].second) + " " +
                                 std::to_string(i + 1 < chain.size() ? first + int(i) + 1 : 0));
    chains_.emplace(std::move(chain), first);
    return first;
  }

  void write_extensions(std::ostringstream &out) const {
    if (extension_lines_.empty())
      return;
    out << "\n# Format of extension lists:\n# id type ref next_id\n[EXTENSIONS]\n";
    for (std::size_t i = 0; i < extension_lines_.size(); ++i)
      out << i + 1 << " " << extension_lines_[i] << "\n";
    for (const auto &[name, type, objects] :
         {std::tuple{"LABELSET", label_set_type, &label_sets_},
          std::tuple{"LABELINC", label_increment_type, &label_increments_}}) {
      if (objects->empty())
        continue;
      std::vector<std::pair<int, std::string>> ordered;
      for (const auto &[text, id] : *objects)
        ordered.emplace_back(id, text);
      std::sort(ordered.begin(), ordered.end());
      out << "\n# id value label\nextension " << name << " " << type << "\n";
      for (const auto &[id, text] : ordered)
        out << id << " " << text << "\n";
    }
  }

  int gradient_id(const Waveform &w, const Block &b, const char *axis) {
    std::vector<Corner> points{{b.start, w.at(b.start, Side::right)}};
    const auto inside = std::upper_bound(w.corners.begin(), w.corners.end(), b.start,
                                         [](double x, const Corner &c) { return x < c.time; });
    for (auto p = inside; p != w.corners.end() && p->time < b.end; ++p)
      points.push_back(*p);
    points.push_back({b.end, w.at(b.end, Side::left)});
    std::size_t first = 0, last = points.size() - 1;
    while (first < points.size() && points[first].value == 0)
      ++first;
    if (first == points.size())
      return 0;
    while (points[last].value == 0)
      --last;
    first = first > 0 ? first - 1 : 0;
    last = last + 1 < points.size() ? last + 1 : last;
    const std::vector<Corner> lobe(points.begin() + first, points.begin() + last + 1);
    const double start = lobe.front().time;
    const auto off_raster = std::find_if(lobe.begin(), lobe.end(), [](const Corner &p) {
      return !on_raster(p.time, gradient_raster);
    });
    if (off_raster != lobe.end())
      obstacles_.report(std::string("the ") + axis + " gradient has a corner at " +
                        us(off_raster->time) + ", off the " + us(gradient_raster) +
                        " gradient raster");
    const auto hz = [](double mt_per_m) { return mt_per_m * gyromagnetic_ratio_hz_per_mt; };
    const auto rounded = [](double t) { return std::round(t / gradient_raster) * gradient_raster; };
    // A trapezoid: 0, up to A, (flat,) down to 0.
    const bool trapezoid =
        (lobe.size() == 4 && lobe[0].value == 0 && lobe[1].value == lobe[2].value &&
         lobe[3].value == 0 && lobe[1].value != 0) ||
        (lobe.size() == 3 && lobe[0].value == 0 && lobe[2].value == 0 && lobe[1].value != 0);
    if (trapezoid) {
      const Corner &top_end = lobe[lobe.size() - 2];
      const std::string line =
          number(hz(lobe[1].value)) + " " + number(rounded(lobe[1].time - start)) + " " +
          number(rounded(top_end.time - lobe[1].time)) + " " +
          number(rounded(lobe.back().time - top_end.time)) + " " + number(rounded(start - b.start));
      return intern(trap_lines_, line, next_gradient_);
    }
    double peak = 0;
    for (const Corner &p : lobe)
      peak = std::max(peak, std::abs(p.value));
    std::vector<double> shape, times;
    for (const Corner &p : lobe) {
      shape.push_back(p.value / peak);
      times.push_back(std::round((p.time - start) / gradient_raster));
    }
    const int amp = shape_id(shape), time = shape_id(times);
    const std::string line = number(hz(peak)) + " " + std::to_string(amp) + " " +
                             std::to_string(time) + " " + number(rounded(start - b.start));
    return intern(gradient_lines_, line, next_gradient_);
  }

  const CompiledSequence &sequence_;
  const Obstacles obstacles_;
  std::map<std::string, int> rf_lines_, gradient_lines_, trap_lines_, adc_lines_, shape_lines_;
  std::map<int, std::string> shape_texts_;
  int next_rf_ = 1, next_gradient_ = 1, next_adc_ = 1, next_shape_ = 1;
  // Label objects by their text ("5 LIN"), the extension list entries ("type ref next") and the
  // lists already written, by their (type, object) items.
  static constexpr int label_set_type = 1, label_increment_type = 2;
  std::map<std::string, int> label_sets_, label_increments_;
  int next_set_ = 1, next_increment_ = 1;
  std::vector<std::string> extension_lines_;
  std::map<std::vector<std::pair<int, int>>, int> chains_;
  double rf_raster_ = default_rf_raster; // us
};

} // namespace

std::string pulseq_text(const CompiledSequence &sequence) {
  return Writer(sequence, Obstacles()).text();
}

PulseqObstacles pulseq_obstacles(const CompiledSequence &sequence, std::size_t limit) {
  PulseqObstacles noted;
  noted.limit = limit;
  Writer(sequence, Obstacles(&noted)).text();
  return noted;
}

void write_pulseq_file(const CompiledSequence &sequence, const std::string &path) {
  replace_file(path, pulseq_text(sequence));
}

} // namespace vortiq
