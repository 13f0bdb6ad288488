#include "pulseq/pulseq_sequence.hpp"

#include "common/physical_constants.hpp"
#include "common/regular_file.hpp"
#include "pulseq/file_compiler.hpp"
#include "pulseq/file_events.hpp"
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

namespace pulseq {
namespace {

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

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix rotation_matrix(const Rotation &q) {
  const double n = std::sqrt(q.q0 * q.q0 + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz);
  const double w = q.q0 / n, x = q.qx / n, y = q.qy / n, z = q.qz / n;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

// A raster definition (seconds in the file) in microseconds.
double raster(const File &file, const char *key, double fallback) {
  const File::Definition *d = file.definition(key);
  if (d == nullptr) {
    if (file.version.at_least(1, 4))
      throw std::runtime_error(
          error_text(file.path, file.definitions_origin,
                     std::string("the required definition ") + key + " is missing"));
    return fallback;
  }
  const auto us = scaled_decimal(d->value, 6);
  if (!us || !(*us > 0))
    throw std::runtime_error(
        error_text(file.path, d->origin, std::string(key) + " is not a positive time in seconds"));
  return *us;
}

class Compiler {
public:
  Compiler(const File &file, CompiledSequence &out, std::vector<double> *durations)
      : file_(file), out_(out), durations_(durations) {}

  void run() {
    read_definitions();
    const EventMaker events(file_, out_.system.rasters, system_mhz_);
    double start = 0.0;           // 1.2 and 1.3: running sum of block durations, us
    std::int64_t start_units = 0; // 1.4 and later: in BlockDurationRaster units
    for (const Block &block : file_.blocks) {
      const double t0 =
          explicit_durations() ? static_cast<double>(start_units) * block_raster() : start;
      const double duration = place_block(events, block, t0);
      if (durations_ != nullptr)
        durations_->push_back(duration);
      if (!explicit_durations())
        start += duration;
      else if (__builtin_add_overflow(start_units, block.duration_or_delay, &start_units))
        fail(block.origin, "the block durations add up beyond the range of numbers (over " +
                               std::to_string(std::numeric_limits<std::int64_t>::max()) +
                               " BlockDurationRaster units)");
    }
    out_.clock = explicit_durations() ? static_cast<double>(start_units) * block_raster() : start;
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

private:
  bool explicit_durations() const { return file_.version.at_least(1, 4); }
  double block_raster() const { return out_.system.rasters.block; }

  [[noreturn]] void fail(const Origin &origin, const std::string &what) const {
    throw std::runtime_error(error_text(file_.path, origin, what));
  }

  void read_definitions() {
    out_.system.rasters = file_rasters(file_);
    out_.system.declared = true;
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
    if (const File::Definition *d = file_.definition("FOV"))
      read_fov(*d);
    const File::Definition *name = file_.definition("Name");
    out_.name = name != nullptr ? name->value : std::filesystem::path(file_.path).stem().string();
    out_.version = std::to_string(file_.version.major) + "." + std::to_string(file_.version.minor) +
                   "." + std::to_string(file_.version.revision);
  }

  // "FOV x y z" in metres.
  void read_fov(const File::Definition &d) {
    std::istringstream words(d.value);
    std::array<double, 3> mm{};
    std::string word;
    for (double &extent : mm) {
      const auto m = words >> word ? scaled_decimal(word, 3) : std::nullopt;
      if (!m || !(*m > 0))
        fail(d.origin, "FOV is not three positive lengths in metres");
      extent = *m;
    }
    if (words >> word)
      fail(d.origin, "FOV is not three positive lengths in metres");
    out_.fov = mm;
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

  // The block's gradients, each on its axis's channel (turned by the block's rotation); returns
  // where the last one ends, from t0.
  double place_gradients(const EventMaker &events, const Block &block, double t0,
                         const BlockExtensions &extensions) {
    double longest = 0;
    std::set<std::string> continued;
    const std::int32_t axes[3] = {block.gx, block.gy, block.gz};
    std::vector<std::pair<std::string, std::vector<Point>>> waveforms;
    for (int a = 0; a < 3; ++a) {
      if (axes[a] == 0)
        continue;
      const Gradient &g = event(file_.gradients, axes[a], block, "GRADIENTS] or [TRAP");
      std::vector<Point> points = events.gradient_points(g, t0);
      longest = std::max(longest, points.back().time - t0);
      std::string id = channel(a, extensions.rotation, extensions.rotation_id);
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
    return longest;
  }

  // Places one block's events from t0; returns its duration.
  double place_block(const EventMaker &events, const Block &block, double t0) {
    double longest = 0.0;
    if (!explicit_durations() && block.duration_or_delay != 0) {
      const std::int32_t id = static_cast<std::int32_t>(block.duration_or_delay);
      longest = event(file_.delays, id, block, "DELAYS").second;
    }
    if (block.rf != 0) {
      double end = 0;
      const double limit = explicit_durations()
                               ? static_cast<double>(block.duration_or_delay) * block_raster()
                               : std::numeric_limits<double>::infinity();
      out_.events.push_back(
          events.rf_event(event(file_.rf, block.rf, block, "RF"), t0, limit, block, end));
      longest = std::max(longest, end);
    }
    BlockExtensions extensions = block_extensions(block);
    longest = std::max(longest, place_gradients(events, block, t0, extensions));
    count_labels(block, std::move(extensions.labels));
    if (block.adc != 0) {
      double end = 0;
      const auto labels = static_cast<std::uint32_t>(windows_.size() - 1);
      for (ADEvent &window :
           events.adc_windows(event(file_.adc, block.adc, block, "ADC"), t0, labels, end))
        out_.events.emplace_back(window);
      longest = std::max(longest, end);
    }
    if (!explicit_durations())
      return longest;
    const double duration = static_cast<double>(block.duration_or_delay) * block_raster();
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
  std::vector<double> *durations_;
  double system_mhz_ = 0.0;
  std::map<std::string, double> channel_values_; // each channel's value after its last event
  LabelCounter labels_;
  std::vector<AcquisitionLabels> windows_; // the label state of each block's acquisition
  bool labelled_ = false;                  // some block says a label
};

} // namespace

Rasters file_rasters(const File &file) {
  const Rasters defaults;
  Rasters r;
  r.rf = raster(file, "RadiofrequencyRasterTime", defaults.rf);
  r.gradient = raster(file, "GradientRasterTime", defaults.gradient);
  r.block = raster(file, "BlockDurationRaster", defaults.block);
  r.adc = raster(file, "AdcRasterTime", defaults.adc); // dwell times are taken as written
  return r;
}

CompiledSequence compile_file(const File &file, std::vector<double> *durations) {
  CompiledSequence sequence;
  sequence.file_name = file.path;
  Compiler(file, sequence, durations).run();
  return sequence;
}

} // namespace pulseq

CompiledSequence compile_pulseq_text(std::string_view text, const std::string &path) {
  CompiledSequence sequence = pulseq::compile_file(pulseq::parse_file(text, path));
  sequence.pulseq_source = std::string(text);
  return sequence;
}

// Only a regular file is read: a link to /dev/zero would read without end, a FIFO block, and a
// directory fail with the stream library's text instead of the file's name.
CompiledSequence compile_pulseq_sequence(const std::string &path) {
  const std::string text = read_whole_file(path);
  return compile_pulseq_text(text, path);
}

} // namespace vortiq
