#include "pulseq/pulseq_sequence.hpp"

#include "common/physical_constants.hpp"
#include "common/regular_file.hpp"
#include "pulseq/pulseq_file.hpp"
#include "timeline/timeline_sort.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vortiq {

bool is_pulseq_path(std::string_view path) { return path.ends_with(".seq"); }

namespace {
using namespace pulseq;

// Hz/m per mT/m.
constexpr double hz_per_m_per_mt_per_m = gyromagnetic_ratio_hz_per_mt;
// The system field that weighs offsets given in ppm when the file's definitions give no "B0"
// (tesla). Such offsets only move pulses aimed at other species (fat saturation), which this
// engine's water phantoms do not hold.
constexpr double default_system_field = 1.5;
// Event ends may exceed the block by rounding of the decimal times, never by more.
constexpr double time_tolerance = 1e-6; // us

// The extensions the reader knows: ROTATIONS turns a block's gradients, LABELSET and LABELINC
// give the windows their labels; TRIGGERS and the soft DELAYS change nothing the engine
// simulates and are skipped.
const std::set<std::string, std::less<>> known_extensions = {"ROTATIONS", "LABELSET", "LABELINC",
                                                             "TRIGGERS", "DELAYS"};

struct Rasters {
  double rf = 1.0;        // us
  double gradient = 10.0; // us
  double block = 10.0;    // us
};

struct Point {
  double time;  // us on the timeline
  double value; // mT/m
};

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix rotation_matrix(const Rotation &q) {
  const double w = q.q0, x = q.qx, y = q.qy, z = q.qz;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

class Compiler {
public:
  Compiler(const File &file, CompiledSequence &out) : file_(file), out_(out) {}

  void run() {
    read_definitions();
    double start = 0.0;           // 1.2 and 1.3: running sum of block durations, us
    std::int64_t start_units = 0; // 1.4 and later: in BlockDurationRaster units
    for (const Block &block : file_.blocks) {
      const double t0 =
          explicit_durations() ? static_cast<double>(start_units) * rasters_.block : start;
      const double duration = place_block(block, t0);
      if (!explicit_durations())
        start += duration;
      else if (__builtin_add_overflow(start_units, block.duration_or_delay, &start_units))
        fail(block.origin, "the block durations add up beyond the range of numbers (over " +
                               std::to_string(std::numeric_limits<std::int64_t>::max()) +
                               " BlockDurationRaster units)");
    }
    out_.clock = explicit_durations() ? static_cast<double>(start_units) * rasters_.block : start;
    for (auto &[id, value] : channel_values_)
      if (value != 0.0)
        out_.events.push_back(GradEvent{id, out_.clock, 0.0, 0.0});
    // Gradients are checked where they are placed; this catches pulses and windows.
    try {
      sort_timeline(out_.events);
    } catch (const std::runtime_error &e) {
      fail({}, std::string(e.what()) + ": the file's times add up beyond the range of numbers");
    }
    keep_labels();
  }

  void keep_labels() {
    if (!labelled_) {
      for (Event &event : out_.events)
        if (auto *ad = std::get_if<ADEvent>(&event))
          ad->labels = ADEvent::no_labels;
      return;
    }
    out_.labels = std::move(windows_);
    order_window_labels(out_);
  }

private:
  bool explicit_durations() const { return file_.version.at_least(1, 4); }

  [[noreturn]] void fail(const Origin &origin, const std::string &what) const {
    throw std::runtime_error(error_text(file_.path, origin, what));
  }

  double raster(const char *key, double fallback) const {
    const File::Definition *d = file_.definition(key);
    if (d == nullptr) {
      if (explicit_durations())
        fail(file_.definitions_origin,
             std::string("the required definition ") + key + " is missing");
      return fallback;
    }
    const auto us = scaled_decimal(d->value, 6);
    if (!us || !(*us > 0))
      fail(d->origin, std::string(key) + " is not a positive time in seconds");
    return *us;
  }

  void read_definitions() {
    rasters_.rf = raster("RadiofrequencyRasterTime", 1.0);
    rasters_.gradient = raster("GradientRasterTime", 10.0);
    rasters_.block = raster("BlockDurationRaster", 10.0);
    raster("AdcRasterTime", 0.1); // required from 1.4 on; dwell times are taken as written
    double field = default_system_field;
    if (const File::Definition *d = file_.definition("B0")) {
      const auto t = scaled_decimal(d->value, 0);
      if (!t || !(*t > 0))
        fail(d->origin, "B0 is not a positive field in tesla");
      field = *t;
      out_.field_tesla = field;
    }
    system_mhz_ = gyromagnetic_ratio * field;
    if (const File::Definition *d = file_.definition("RequiredExtensions")) {
      std::istringstream names(d->value);
      for (std::string name; names >> name;)
        if (known_extensions.count(name) == 0)
          fail(d->origin, "the required extension " + name + " is not supported");
    }
    const File::Definition *name = file_.definition("Name");
    out_.name = name != nullptr ? name->value : std::filesystem::path(file_.path).stem().string();
    out_.version = std::to_string(file_.version.major) + "." + std::to_string(file_.version.minor) +
                   "." + std::to_string(file_.version.revision);
  }

  const Shape &shape(std::int32_t id, const Origin &user, const char *role) const {
    const auto it = file_.shapes.find(id);
    if (it == file_.shapes.end())
      fail(user,
           std::string(role) + " shape " + std::to_string(id) + " is not defined in [SHAPES]");
    return it->second;
  }

  template <class Map>
  const auto &event(const Map &map, std::int32_t id, const Block &block,
                    const char *section) const {
    const auto it = map.find(id);
    if (it == map.end())
      fail(block.origin, "block " + std::to_string(block.id) + " refers to event " +
                             std::to_string(id) + ", which [" + section + "] does not define");
    return it->second;
  }

  // What the block's extension list says: its rotation (and that rotation's id in the ROTATIONS
  // specification) and its label directives. Other extensions are skipped.
  struct BlockExtensions {
    const Rotation *rotation = nullptr;
    std::int32_t rotation_id = 0;
    std::vector<LabelDirective> labels; // in list order
  };
  BlockExtensions block_extensions(const Block &block) const {
    BlockExtensions found;
    std::int32_t id = block.ext;
    for (std::size_t steps = 0; id != 0; ++steps) {
      if (steps > file_.extensions.size())
        fail(block.origin,
             "the extension list of block " + std::to_string(block.id) + " runs in a circle");
      const ExtensionEntry &entry = event(file_.extensions, id, block, "EXTENSIONS");
      const auto name = file_.extension_names.find(entry.type);
      if (name == file_.extension_names.end())
        fail(entry.origin, "extension type " + std::to_string(entry.type) +
                               " has no \"extension NAME id\" specification");
      if (name->second == "ROTATIONS") {
        if (found.rotation != nullptr)
          fail(block.origin, "block " + std::to_string(block.id) + " has two rotations");
        const auto r = file_.rotations.find(entry.ref);
        if (r == file_.rotations.end())
          fail(entry.origin, "rotation " + std::to_string(entry.ref) + " is not defined");
        found.rotation = &r->second;
        found.rotation_id = entry.ref;
      } else if (name->second == "LABELSET" || name->second == "LABELINC") {
        const auto &objects =
            name->second == "LABELSET" ? file_.label_sets : file_.label_increments;
        const auto l = objects.find(entry.ref);
        if (l == objects.end())
          fail(entry.origin,
               name->second + " object " + std::to_string(entry.ref) + " is not defined");
        found.labels.push_back(l->second.directive);
      }
      id = entry.next;
    }
    return found;
  }

  // Applies the block's label directives; a block with an acquisition gives its window(s) the
  // state after them.
  void count_labels(const Block &block, std::vector<LabelDirective> directives) {
    if (!directives.empty())
      labelled_ = true;
    try {
      labels_.apply(directives);
    } catch (const std::runtime_error &e) {
      fail(block.origin, "block " + std::to_string(block.id) + ": " + e.what());
    }
    if (block.adc != 0)
      windows_.push_back(labels_.window(std::move(directives)));
  }

  // The gradient channel of one axis under a rotation: its id and, registered once, the
  // physical direction it acts along.
  std::string channel(int axis, const Rotation *rotation, std::int32_t rotation_id) {
    static const char *const names[3] = {"gx", "gy", "gz"};
    std::string id = names[axis];
    GradAxis direction;
    double *factors[3] = {&direction.gx_factor, &direction.gy_factor, &direction.gz_factor};
    if (rotation == nullptr) {
      *factors[axis] = 1.0;
    } else {
      id += " rotation " + std::to_string(rotation_id);
      const Matrix m = rotation_matrix(*rotation);
      for (int row = 0; row < 3; ++row)
        *factors[row] = m[row][axis];
    }
    out_.gradients.emplace(id, direction);
    return id;
  }

  // The corner points of one gradient event, from the block start t0.
  std::vector<Point> gradient_points(const Gradient &g, double t0) const {
    const double amplitude = g.amplitude / hz_per_m_per_mt_per_m;
    const double s = t0 + g.delay;
    if (g.trapezoid)
      return {{s, 0.0},
              {s + g.rise, amplitude},
              {s + g.rise + g.flat, amplitude},
              {s + g.rise + g.flat + g.fall, 0.0}};
    const std::vector<double> &w = shape(g.shape, g.origin, "gradient").samples;
    if (w.empty())
      fail(g.origin, "the gradient shape has no samples");
    const double dt = rasters_.gradient;
    std::vector<Point> points;
    if (g.time_shape > 0) {
      const Shape &times = shape(g.time_shape, g.origin, "time");
      if (times.samples.size() != w.size())
        fail(g.origin, "the time shape and the gradient shape differ in length");
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (i > 0 && !(times.samples[i] >= times.samples[i - 1]))
          fail(times.origin, "the time shape is not ascending");
        points.push_back({s + times.samples[i] * dt, amplitude * w[i]});
      }
      if (!(times.samples[0] >= 0))
        fail(times.origin, "the time shape starts before its event");
      return points;
    }
    // Default raster: sample i at the centre of raster interval i; -1 (oversampled): at every
    // half raster, the nominal samples at the centres and the extra ones at the edges between.
    const double step = g.time_shape == -1 ? dt / 2 : dt;
    const double offset = dt / 2;
    const double end = g.time_shape == -1 ? static_cast<double>(w.size() + 1) * dt / 2
                                          : static_cast<double>(w.size()) * dt;
    // Before 1.5 the file gives no edge values: the first and last samples are held over their
    // half interval, which keeps the area at the nominal sum of samples times the raster.
    const double first = g.first ? *g.first / hz_per_m_per_mt_per_m : amplitude * w.front();
    const double last = g.last ? *g.last / hz_per_m_per_mt_per_m : amplitude * w.back();
    points.push_back({s, first});
    for (std::size_t i = 0; i < w.size(); ++i)
      points.push_back({s + offset + static_cast<double>(i) * step, amplitude * w[i]});
    points.push_back({s + end, last});
    return points;
  }

  // Appends the waveform through `points` on one channel: a jump to the first value where the
  // channel stands elsewhere, then one linear ramp per segment that changes the value.
  void emit_gradient(const std::string &id, const std::vector<Point> &points,
                     const Origin &origin) {
    double &value = channel_values_[id];
    if (points.front().value != value)
      out_.events.push_back(GradEvent{id, points.front().time, points.front().value, 0.0});
    value = points.front().value;
    for (std::size_t i = 1; i < points.size(); ++i) {
      const double span = points[i].time - points[i - 1].time;
      if (!std::isfinite(points[i].time))
        fail(origin, "the gradient's times add up beyond the range of numbers");
      if (!(span >= 0))
        fail(origin, "the gradient's points are not in time order");
      if (points[i].value != value)
        out_.events.push_back(GradEvent{id, points[i - 1].time, points[i].value, span});
      value = points[i].value;
    }
  }

  // RF samples in microtesla, one per RF raster interval from `time`.
  // `longest` is the block's duration where the file gives it (1.4 on), else infinite; a time
  // shape reaching beyond it is refused before it is resampled.
  RFEvent rf_event(const RF &rf, double t0, double longest, const Block &block, double &end) const {
    const std::vector<double> &mag = shape(rf.magnitude_shape, rf.origin, "magnitude").samples;
    std::vector<double> phase(mag.size(), 0.0);
    if (rf.phase_shape != 0) {
      phase = shape(rf.phase_shape, rf.origin, "phase").samples;
      if (phase.size() != mag.size())
        fail(rf.origin, "the magnitude and phase shapes differ in length");
    }
    const double amplitude = rf.amplitude / gyromagnetic_ratio;                    // uT
    const double frequency = rf.frequency + rf.frequency_ppm * system_mhz_ * 1e-3; // kHz
    const double phase_offset = rf.phase + rf.phase_ppm * system_mhz_;
    const double dt = rasters_.rf;
    // The file's phase shapes are in turns.
    const auto waveform = [&](std::size_t i) {
      return std::polar(1.0, 2 * pi * phase[i]) * mag[i];
    };
    RFEvent e;
    e.pitch = dt;
    std::vector<std::complex<double>> values; // unmodulated, and the centre time of each
    std::vector<double> centres;              // in rasters from the shape start
    double first_time = 0;
    if (rf.time_shape == 0) {
      for (std::size_t i = 0; i < mag.size(); ++i) {
        values.push_back(waveform(i));
        centres.push_back(static_cast<double>(i) + 0.5);
      }
    } else {
      // A time shape gives the waveform at arbitrary raster times, linear between them; it is
      // resampled at the centre of every RF raster interval it spans.
      const std::vector<double> &t = shape(rf.time_shape, rf.origin, "time").samples;
      if (t.size() != mag.size() || t.empty())
        fail(rf.origin, "the time shape and the magnitude shape differ in length");
      for (std::size_t i = 1; i < t.size(); ++i)
        if (!(t[i] >= t[i - 1]))
          fail(rf.origin, "the RF time shape is not ascending");
      const double span = t.back() - t.front();
      const double intervals = std::round(span);
      if (!(t.front() >= 0) || std::abs(span - intervals) > 1e-6)
        fail(rf.origin, "the RF time shape does not span whole RF raster intervals");
      if (rf.delay + t.back() * dt > longest + time_tolerance)
        fail(block.origin,
             "the RF pulse of block " + std::to_string(block.id) + " lasts longer than the block");
      first_time = t.front();
      std::size_t j = 0;
      for (std::size_t k = 0; k < static_cast<std::size_t>(intervals); ++k) {
        const double tau = first_time + static_cast<double>(k) + 0.5;
        while (j + 2 < t.size() && t[j + 1] < tau)
          ++j;
        const double width = t[j + 1] - t[j];
        const double a = width > 0 ? (tau - t[j]) / width : 0.0;
        values.push_back(waveform(j) * (1 - a) + waveform(j + 1) * a);
        centres.push_back(tau);
      }
    }
    e.time = t0 + rf.delay + first_time * dt;
    e.samples.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double angle = phase_offset + radians_per_khz_us * frequency * centres[i] * dt;
      e.samples[i] = values[i] * std::polar(amplitude, angle);
    }
    end = e.time - t0 + static_cast<double>(values.size()) * dt;
    return e;
  }

  // The receiver demodulates: a spin precessing at the ADC's frequency offset gives a constant
  // phase. The engine's receiver multiplies by exp(i (2 pi f t - phase)) while its spins advance
  // their phase at +2 pi times their off-resonance, so the offset enters negated; the phase
  // accrued from the start of the window to the first sample's centre goes into the phase.
  void place_adc(const ADC &adc, double t0, double &end) {
    const double frequency = adc.frequency + adc.frequency_ppm * system_mhz_ * 1e-3; // kHz
    const double phase = adc.phase + adc.phase_ppm * system_mhz_;
    const double first = t0 + adc.delay + 0.5 * adc.dwell;
    end = adc.delay + static_cast<double>(adc.samples) * adc.dwell;
    const auto phase_at = [&](double k) {
      return phase + radians_per_khz_us * frequency * (k + 0.5) * adc.dwell;
    };
    // The block's entry among windows_, which count_labels has just made.
    const auto labels = static_cast<std::uint32_t>(windows_.size() - 1);
    if (adc.phase_shape == 0) {
      out_.events.push_back(ADEvent{first, static_cast<std::int32_t>(adc.samples), adc.dwell, 1.0,
                                    phase_at(0), -frequency, labels});
      return;
    }
    // A per-sample phase (radians) takes one single-sample window per sample.
    const std::vector<double> &modulation = shape(adc.phase_shape, adc.origin, "phase").samples;
    if (modulation.size() != static_cast<std::size_t>(adc.samples))
      fail(adc.origin, "the phase shape's length differs from the number of samples");
    for (std::size_t k = 0; k < modulation.size(); ++k) {
      const double kd = static_cast<double>(k);
      out_.events.push_back(ADEvent{first + kd * adc.dwell, 1, adc.dwell, 1.0,
                                    phase_at(kd) + modulation[k], 0.0, labels});
    }
  }

  // Places one block's events from t0; returns its duration.
  double place_block(const Block &block, double t0) {
    double longest = 0.0;
    if (!explicit_durations() && block.duration_or_delay != 0) {
      const std::int32_t id = static_cast<std::int32_t>(block.duration_or_delay);
      longest = event(file_.delays, id, block, "DELAYS").second;
    }
    if (block.rf != 0) {
      double end = 0;
      const double limit = explicit_durations()
                               ? static_cast<double>(block.duration_or_delay) * rasters_.block
                               : std::numeric_limits<double>::infinity();
      out_.events.push_back(
          rf_event(event(file_.rf, block.rf, block, "RF"), t0, limit, block, end));
      longest = std::max(longest, end);
    }

    BlockExtensions extensions = block_extensions(block);
    const Rotation *rotation = extensions.rotation;
    const std::int32_t rotation_id = extensions.rotation_id;
    count_labels(block, std::move(extensions.labels));
    std::set<std::string> continued;
    const std::int32_t axes[3] = {block.gx, block.gy, block.gz};
    std::vector<std::pair<std::string, std::vector<Point>>> waveforms;
    for (int a = 0; a < 3; ++a) {
      if (axes[a] == 0)
        continue;
      const Gradient &g = event(file_.gradients, axes[a], block, "GRADIENTS] or [TRAP");
      std::vector<Point> points = gradient_points(g, t0);
      longest = std::max(longest, points.back().time - t0);
      std::string id = channel(a, rotation, rotation_id);
      if (points.front().time == t0)
        continued.insert(id);
      waveforms.emplace_back(std::move(id), std::move(points));
    }
    // A channel left away from zero by the previous block and not taken up at this block's
    // start returns to zero at the boundary: outside its events a gradient is off.
    for (auto &[id, value] : channel_values_)
      if (value != 0.0 && continued.count(id) == 0) {
        out_.events.push_back(GradEvent{id, t0, 0.0, 0.0});
        value = 0.0;
      }
    for (const auto &[id, points] : waveforms)
      emit_gradient(id, points, block.origin);

    if (block.adc != 0) {
      double end = 0;
      place_adc(event(file_.adc, block.adc, block, "ADC"), t0, end);
      longest = std::max(longest, end);
    }

    if (!explicit_durations())
      return longest;
    const double duration = static_cast<double>(block.duration_or_delay) * rasters_.block;
    if (longest > duration + time_tolerance) {
      std::ostringstream what;
      what << "an event of block " << block.id << " lasts " << longest
           << " us, longer than the block's " << duration << " us";
      fail(block.origin, what.str());
    }
    return duration;
  }

  const File &file_;
  CompiledSequence &out_;
  Rasters rasters_;
  double system_mhz_ = 0.0;
  std::map<std::string, double> channel_values_; // each channel's value after its last event
  LabelCounter labels_;
  std::vector<AcquisitionLabels> windows_; // the label state of each block's acquisition
  bool labelled_ = false;                  // some block says a label
};

} // namespace

CompiledSequence compile_pulseq_text(std::string_view text, const std::string &path) {
  const File file = parse_file(text, path);
  CompiledSequence sequence;
  sequence.file_name = path;
  Compiler(file, sequence).run();
  return sequence;
}

// Only a regular file is read: a link to /dev/zero would read without end, a FIFO block, and a
// directory fail with the stream library's text instead of the file's name.
CompiledSequence compile_pulseq_sequence(const std::string &path) {
  RegularFile file(path);
  if (!file.opened())
    throw std::runtime_error(file.failure(path));
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  if (!file.read_exactly(text.data(), text.size()))
    throw std::runtime_error("Failed to read file:\"" + path + "\".");
  return compile_pulseq_text(text, path);
}

} // namespace vortiq
