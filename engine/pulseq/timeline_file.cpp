// A compiled timeline cut into Pulseq blocks: blocks hold at most one RF pulse and one
// acquisition window and are cut between them on the block raster; within a block each physical
// axis's gradient is a trapezoid where it is one, else a time-shaped arbitrary gradient through
// its corners, so the piecewise-linear waveform is kept exactly. Progress lines are not written.
#include "pulseq/timeline_file.hpp"

#include "common/physical_constants.hpp"
#include "pulseq/file_text.hpp"
#include "pulseq/shape_codec.hpp"
#include "timeline/gradient_waveform.hpp"
#include "timeline/kspace.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace vortiq::pulseq {
namespace {

// An RF pulse or acquisition window and the time span it occupies.
struct Occupant {
  double start, end;
  const RFEvent *rf = nullptr;
  const ADEvent *adc = nullptr;
  std::string name() const {
    return rf ? "the RF pulse at " + us_text(rf->time) : "the acquisition at " + us_text(adc->time);
  }
};

struct Cut {
  double start = 0, end = 0;
  const RFEvent *rf = nullptr;
  const ADEvent *adc = nullptr;
};

// Blocks hold at most one pulse and one window; a new block starts on the first raster point
// after the previous occupant wherever the next one leaves room for it.
std::vector<Cut> cut_blocks(const CompiledSequence &sequence, double first, double last,
                            double raster, const Obstacles &obstacles) {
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

  std::vector<Cut> blocks;
  Cut current{first, first, nullptr, nullptr};
  double occupied_until = first;
  for (const Occupant &o : occupants) {
    const double cut = raster_ceil(occupied_until, raster);
    const bool can_cut = cut <= o.start + raster_tolerance * raster;
    if (can_cut && (current.rf != nullptr || current.adc != nullptr)) {
      current.end = cut;
      blocks.push_back(current);
      current = Cut{cut, cut, nullptr, nullptr};
    } else if (o.rf ? current.rf != nullptr : current.adc != nullptr) {
      obstacles.report(o.name() + " follows " +
                       (o.rf ? "the RF pulse at " + us_text(current.rf->time)
                             : "the acquisition at " + us_text(current.adc->time)) +
                       " too closely for a block of its own on the " + us_text(raster) +
                       " block raster");
    }
    if (o.rf != nullptr)
      current.rf = o.rf;
    else
      current.adc = o.adc;
    occupied_until = std::max(occupied_until, o.end);
  }
  current.end = std::max(raster_ceil(std::max(occupied_until, last), raster), current.start);
  if (current.end > current.start || blocks.empty())
    blocks.push_back(current);
  return blocks;
}

// Records with the same fields share one id, as the format intends; the key is their text.
template <class Record> class Library {
public:
  std::int32_t add(const std::string &key, Record record) {
    const auto [it, added] = ids_.emplace(key, next_);
    if (added)
      records_.emplace(next_++, std::move(record));
    return it->second;
  }
  std::map<std::int32_t, Record> take() { return std::move(records_); }

private:
  std::map<std::string, std::int32_t> ids_;
  std::map<std::int32_t, Record> records_;
  std::int32_t next_ = 1;
};

class Cutter {
public:
  Cutter(const CompiledSequence &s, const Obstacles &obstacles)
      : sequence_(s), rasters_(s.system.rasters), obstacles_(obstacles) {}

  File run() {
    // The physical gradient along each axis, as the solver's walker plays the channels.
    const std::array<Waveform, 3> axes = axis_waveforms(axis_corners(sequence_));
    double first = 0, last = sequence_.clock;
    for (const Event &e : sequence_.events)
      first = std::min(first, event_time(e));
    for (const Waveform &w : axes)
      if (!w.corners.empty()) {
        first = std::min(first, w.corners.front().time);
        last = std::max(last, w.corners.back().time);
      }
    const std::vector<Cut> cuts = cut_blocks(sequence_, raster_floor(first, rasters_.block), last,
                                             rasters_.block, obstacles_);
    choose_rf_raster(cuts);

    File file;
    file.version = {1, 4, 1};
    std::int64_t number = 0;
    for (const Cut &c : cuts) {
      Block b;
      b.id = ++number;
      b.duration_or_delay = std::llround((c.end - c.start) / rasters_.block);
      b.rf = rf_id(c);
      b.gx = gradient_id(axes[0], c, "x");
      b.gy = gradient_id(axes[1], c, "y");
      b.gz = gradient_id(axes[2], c, "z");
      b.adc = adc_id(c);
      b.ext = extension_id(c);
      file.blocks.push_back(b);
    }
    define(file);
    file.rf = rf_.take();
    file.gradients = gradients_.take();
    file.adc = adc_.take();
    file.shapes = shapes_.take();
    file.label_sets = label_sets_.take();
    file.label_increments = label_increments_.take();
    file.extensions = std::move(extensions_);
    if (!file.label_sets.empty())
      file.extension_names[label_set_type] = "LABELSET";
    if (!file.label_increments.empty())
      file.extension_names[label_increment_type] = "LABELINC";
    return file;
  }

private:
  // A timeline that starts before 0 starts at 0 in the file.
  void define(File &file) const {
    file.define("AdcRasterTime", seconds_text(rasters_.adc));
    file.define("BlockDurationRaster", seconds_text(rasters_.block));
    file.define("GradientRasterTime", seconds_text(rasters_.gradient));
    if (!sequence_.name.empty())
      file.define("Name", sequence_.name);
    file.define("RadiofrequencyRasterTime", seconds_text(rf_raster_));
  }

  std::int32_t shape_id(const std::vector<double> &samples) {
    std::string key;
    for (double v : samples)
      key += number_text(v) + " ";
    Shape shape;
    shape.samples = samples;
    shape.stored = compress(samples);
    return shapes_.add(key, std::move(shape));
  }

  // Pulses sampled at one spacing that fits every pulse's start are written on that raster, so
  // each sample stays one step of the solver; otherwise on the system's RF raster, each sample
  // repeated.
  void choose_rf_raster(const std::vector<Cut> &cuts) {
    double pitch = 0;
    for (const Cut &c : cuts)
      if (c.rf != nullptr) {
        if (pitch == 0)
          pitch = c.rf->pitch;
        if (c.rf->pitch != pitch || !on_raster(c.rf->time - c.start, pitch) ||
            !on_raster(pitch, rasters_.rf))
          return;
      }
    if (pitch > 0)
      rf_raster_ = std::round(pitch / rasters_.rf) * rasters_.rf;
  }

  std::int32_t rf_id(const Cut &c) {
    if (c.rf == nullptr)
      return 0;
    const RFEvent &rf = *c.rf;
    const double delay = rf.time - c.start;
    if (!on_raster(delay, rf_raster_))
      obstacles_.report("the RF pulse at " + us_text(rf.time) + " starts off the " +
                        us_text(rf_raster_) + " RF raster");
    if (!on_raster(rf.pitch, rf_raster_) || std::round(rf.pitch / rf_raster_) < 1)
      obstacles_.report("the RF pulse at " + us_text(rf.time) + " has a sample spacing of " +
                        us_text(rf.pitch) + ", not a multiple of the " + us_text(rf_raster_) +
                        " RF raster");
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
    RF record;
    record.amplitude = peak * gyromagnetic_ratio;
    record.magnitude_shape = shape_id(magnitude);
    record.phase_shape = shape_id(phase);
    record.delay = std::round(delay);
    record.phase = offset;
    // Where k-space counts from, for a 1.5 file: the pulse's reference time from its start.
    record.center = pulse_reference_time(rf) - rf.time;
    const std::string key = number_text(record.amplitude) + " " +
                            std::to_string(record.magnitude_shape) + " " +
                            std::to_string(record.phase_shape) + " " + number_text(record.delay) +
                            " " + number_text(record.phase) + " " + number_text(*record.center);
    return rf_.add(key, record);
  }

  std::int32_t adc_id(const Cut &c) {
    if (c.adc == nullptr)
      return 0;
    const ADEvent &adc = *c.adc;
    if (adc.factor != 1.0)
      obstacles_.report("the acquisition at " + us_text(adc.time) + " has a receiver factor of " +
                        number_text(adc.factor) + ", which the format cannot hold");
    if (!on_raster(adc.pitch, rasters_.adc))
      obstacles_.report("the acquisition at " + us_text(adc.time) + " has a dwell time of " +
                        us_text(adc.pitch) + ", off the " + us_text(rasters_.adc) + " ADC raster");
    // The format counts the first sample from the start of its dwell time, in whole us.
    const double delay = adc.time - adc.pitch / 2 - c.start;
    if (!on_raster(delay, 1.0))
      obstacles_.report("the acquisition at " + us_text(adc.time) + " would need a delay of " +
                        us_text(delay) +
                        ": the format puts sample n at (n + 0.5) dwell times after a delay of "
                        "whole microseconds");
    // The reader's inverse: the offset demodulates, negated here; its phase at the window start.
    const double frequency = -adc.frequency; // kHz
    ADC record;
    record.samples = adc.points;
    record.dwell = std::round(adc.pitch / rasters_.adc) * std::round(rasters_.adc * 1e4) / 10;
    record.delay = std::round(delay);
    record.frequency = frequency * 1e3;
    record.phase = adc.phase - radians_per_khz_us * frequency * 0.5 * adc.pitch;
    const std::string key = std::to_string(record.samples) + " " + number_text(record.dwell) + " " +
                            number_text(record.delay) + " " + number_text(record.frequency) + " " +
                            number_text(record.phase);
    return adc_.add(key, record);
  }

  // The labels the block's window said, as a list of LABELSET and LABELINC objects; equal lists
  // share their entries.
  std::int32_t extension_id(const Cut &c) {
    if (c.adc == nullptr)
      return 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> chain; // (type, object id)
    for (const LabelDirective &d : sequence_.labels_of(*c.adc).said) {
      const std::string key = std::to_string(d.value) + " " + std::string(label_name(d.label));
      const LabelObject object{{}, d};
      chain.emplace_back(d.increment ? label_increment_type : label_set_type,
                         (d.increment ? label_increments_ : label_sets_).add(key, object));
    }
    if (chain.empty())
      return 0;
    const auto known = chains_.find(chain);
    if (known != chains_.end())
      return known->second;
    const auto first = static_cast<std::int32_t>(extensions_.size()) + 1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const auto id = first + static_cast<std::int32_t>(i);
      extensions_[id] = {{}, chain[i].first, chain[i].second, i + 1 < chain.size() ? id + 1 : 0};
    }
    chains_.emplace(std::move(chain), first);
    return first;
  }

  std::int32_t gradient_id(const Waveform &w, const Cut &c, const char *axis) {
    std::vector<Corner> points{{c.start, w.at(c.start, Side::right)}};
    const auto inside = std::upper_bound(w.corners.begin(), w.corners.end(), c.start,
                                         [](double x, const Corner &p) { return x < p.time; });
    for (auto p = inside; p != w.corners.end() && p->time < c.end; ++p)
      points.push_back(*p);
    points.push_back({c.end, w.at(c.end, Side::left)});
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
    const double raster = rasters_.gradient;
    const auto off_raster = std::find_if(
        lobe.begin(), lobe.end(), [raster](const Corner &p) { return !on_raster(p.time, raster); });
    if (off_raster != lobe.end())
      obstacles_.report(std::string("the ") + axis + " gradient has a corner at " +
                        us_text(off_raster->time) + ", off the " + us_text(raster) +
                        " gradient raster");
    const auto hz = [](double mt_per_m) { return mt_per_m * gyromagnetic_ratio_hz_per_mt; };
    const auto rounded = [raster](double t) { return std::round(t / raster) * raster; };
    // A trapezoid: 0, up to A, (flat,) down to 0.
    const bool trapezoid =
        (lobe.size() == 4 && lobe[0].value == 0 && lobe[1].value == lobe[2].value &&
         lobe[3].value == 0 && lobe[1].value != 0) ||
        (lobe.size() == 3 && lobe[0].value == 0 && lobe[2].value == 0 && lobe[1].value != 0);
    Gradient g;
    g.delay = rounded(start - c.start);
    if (trapezoid) {
      const Corner &top_end = lobe[lobe.size() - 2];
      g.trapezoid = true;
      g.amplitude = hz(lobe[1].value);
      g.rise = rounded(lobe[1].time - start);
      g.flat = rounded(top_end.time - lobe[1].time);
      g.fall = rounded(lobe.back().time - top_end.time);
      return gradients_.add("trap " + number_text(g.amplitude) + " " + number_text(g.rise) + " " +
                                number_text(g.flat) + " " + number_text(g.fall) + " " +
                                number_text(g.delay),
                            g);
    }
    double peak = 0;
    for (const Corner &p : lobe)
      peak = std::max(peak, std::abs(p.value));
    std::vector<double> shape, times;
    for (const Corner &p : lobe) {
      shape.push_back(p.value / peak);
      times.push_back(std::round((p.time - start) / raster));
    }
    g.amplitude = hz(peak);
    g.shape = shape_id(shape);
    g.time_shape = shape_id(times);
    g.first = hz(lobe.front().value);
    g.last = hz(lobe.back().value);
    return gradients_.add("arbitrary " + number_text(g.amplitude) + " " + std::to_string(g.shape) +
                              " " + std::to_string(g.time_shape) + " " + number_text(g.delay),
                          g);
  }

  static constexpr std::int32_t label_set_type = 1, label_increment_type = 2;

  const CompiledSequence &sequence_;
  const Rasters rasters_;
  const Obstacles &obstacles_;
  double rf_raster_ = rasters_.rf; // us
  Library<RF> rf_;
  Library<Gradient> gradients_;
  Library<ADC> adc_;
  Library<Shape> shapes_;
  Library<LabelObject> label_sets_, label_increments_;
  std::map<std::int32_t, ExtensionEntry> extensions_;
  std::map<std::vector<std::pair<std::int32_t, std::int32_t>>, std::int32_t> chains_;
};

} // namespace

File file_from_timeline(const CompiledSequence &sequence, const Obstacles &obstacles) {
  return Cutter(sequence, obstacles).run();
}

} // namespace vortiq::pulseq
