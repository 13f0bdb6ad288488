#include "scripting/compiler.hpp"

#include "common/machine_memory.hpp"
#include "scripting/rf_modulation.hpp"
#include "scripting/system_checks.hpp"
#include "scripting/unroll_plan.hpp"
#include "timeline/timeline_sort.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vortiq {
namespace {

// Most events the machine could hold: its physical memory over the size of one record.
std::uint64_t event_capacity() { return physical_memory_bytes() / sizeof(Event); }

[[noreturn]] void reject_size(std::uint64_t capacity) {
  throw std::runtime_error(
      "tamsel runtime error occurred. The sequence unrolls into more events than memory can "
      "hold (more than " +
      std::to_string(capacity) + " of " + std::to_string(sizeof(Event)) + " bytes each).");
}

// Width of the progress counter fields: floor(log10(loop_size) + 1) digits, none for sizes <= 0.
int field_width(std::int32_t loop_size) {
  int digits = 0;
  for (std::int64_t rest = loop_size; rest > 0; rest /= 10)
    ++digits;
  return digits;
}

void append_right_aligned(std::string &text, std::int32_t value, int width) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<int>(end - digits);
  if (length < width)
    text.append(static_cast<std::size_t>(width - length), ' ');
  text.append(digits, end);
}

// Samples whose times leave the range of numbers: with an infinite spacing, or one so large
// that the samples pass the largest time, every later pulse and window would seem to start
// before this one ended and be skipped without a word. (A NaN or negative spacing fails the run,
// naming the event; a non-finite start is refused when the timeline is sorted.)
void check_sample_span(const char *what, double time, std::size_t samples, double pitch) {
  if (samples == 0 || !(pitch >= 0) || !std::isfinite(time) ||
      std::isfinite(time + static_cast<double>(samples) * pitch))
    return;
  std::ostringstream text;
  text << "tamsel runtime error occurred. The " << what << " at " << time << " us has " << samples
       << (samples == 1 ? " sample " : " samples ") << pitch
       << " us apart: they end beyond the range of times. Give a finite sample spacing.";
  throw std::runtime_error(text.str());
}

// In a replay of the compilation: the gradient event whose item is wanted, and where that item
// was recorded and placed once found.
struct GradientProbe {
  GradEvent wanted;
  std::string found;
};

class Compiler {
public:
  Compiler(const tamsel::Sequence &script, CompiledSequence &target, GradientProbe *probe = nullptr)
      : plan_(script.blocks, *script.main_loop), out_(target),
        system_(script.system ? &*script.system : nullptr), probe_(probe) {}

  // Places every item again, to find the one the probe wants; nothing is sorted.
  void replay(const tamsel::Loop &main_loop) { compile_loop(main_loop); }

  void run(const tamsel::Loop &main_loop) {
    reserve_events();
    compile_loop(main_loop);
    try {
      sort_timeline(out_.events);
    } catch (const std::runtime_error &e) {
      throw std::runtime_error(std::string("tamsel runtime error occurred. ") + e.what() +
                               "; check the script's times and durations.");
    }
    count_labels();
  }

private:
  void reserve_events() {
    const std::uint64_t capacity = event_capacity();
    const std::uint64_t count = plan_.event_count(capacity);
    if (count > capacity || count > out_.events.max_size())
      reject_size(capacity);
    try {
      out_.events.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc &) {
      reject_size(count - 1);
    }
  }

  template <class T> const T &eval(const Param<T> &param) const {
    return evaluate(param, std::span<const LoopFrame>(frames_));
  }

  // Unrolls one loop at the current clock, with the frames of its enclosing loops pushed.
  void compile_loop(const tamsel::Loop &loop) {
    const std::uint64_t iterations = loop_iterations(loop);
    for (std::uint64_t i = 0; i < iterations; ++i) {
      frames_.push_back({loop_counter(loop, i), loop.loop_size, loop.id});
      const double iteration_start = out_.clock;
      for (const tamsel::LoopItem &item : loop.body)
        std::visit([&](const auto &entry) { play(entry, iteration_start); }, item.item);
      append_progress();
      frames_.pop_back();
    }
  }

  void play(const tamsel::Loop &nested, double) { compile_loop(nested); }
  void play(const tamsel::BlockRefItem &ref, double) { expand_block(ref.id); }
  void play(const tamsel::WaitForItem &wait, double) { out_.clock += eval(wait.duration); }
  void play(const tamsel::WaitUntilItem &wait, double iteration_start) {
    const double t = iteration_start + eval(wait.time);
    if (!(t < out_.clock))
      out_.clock = t; // a wait until never moves the clock backwards
  }

  // Marks the end of an iteration with "id: counter / size" per loop below the main loop.
  void append_progress() {
    if (!iteration_ends_with_progress(frames_.size()))
      return;
    progress_.clear();
    for (std::size_t f = 1; f < frames_.size(); ++f) {
      const LoopFrame &frame = frames_[f];
      if (f > 1)
        progress_ += ", ";
      progress_ += frame.id;
      progress_ += ": ";
      const int width = field_width(frame.loop_size);
      append_right_aligned(progress_, frame.counter, width);
      progress_ += " / ";
      append_right_aligned(progress_, frame.loop_size, width);
    }
    out_.events.emplace_back(InfoEvent{out_.clock, progress_});
  }

  void expand_block(const std::string &id) {
    const tamsel::Block *block = plan_.find_block(id);
    if (block == nullptr)
      throw std::runtime_error("Error: No such block id: \"" + id + "\".");
    const double start = out_.clock;
    for (const tamsel::BlockItem &item : block->items)
      std::visit([&](const auto &entry) { place(entry, start); }, item);
    out_.clock += eval(block->duration);
  }

  // The first item placed with an id fixes that id's axis factors.
  void register_gradient(const tamsel::Grad &grad) {
    if (out_.gradients.find(grad.id) == out_.gradients.end())
      out_.gradients.emplace(grad.id, GradAxis{grad.gx_factor, grad.gy_factor, grad.gz_factor});
  }

  // Where an item is: where the script recorded it and the loop iterations it is placed in.
  std::string placement(const std::string &place) const {
    std::string text = place.empty() ? "" : "recorded at " + place;
    for (std::size_t f = 1; f < frames_.size(); ++f)
      text += (f == 1 ? std::string(text.empty() ? "" : "; ") + "placed at " : ", ") +
              std::string(frames_[f].id) + " " + std::to_string(frames_[f].counter) + " of " +
              std::to_string(frames_[f].loop_size);
    return text.empty() ? "" : " (" + text + ")";
  }

  // A placement off the declared system's rasters is refused, naming it.
  void check(const std::optional<std::string> &fault, const std::string &place) const {
    if (!fault)
      return;
    std::string what = *fault;
    what[0] = 'T';
    throw std::runtime_error("tamsel runtime error occurred. " + what + placement(place) + ".");
  }

  void add_gradient(GradEvent event, const std::string &place) {
    if (probe_ != nullptr && probe_->found.empty() && event.grad_id == probe_->wanted.grad_id &&
        event.time == probe_->wanted.time && event.value == probe_->wanted.value &&
        event.risetime == probe_->wanted.risetime)
      probe_->found = placement(place);
    out_.events.emplace_back(std::move(event));
  }

  void place(const tamsel::GradItem &item, double start) {
    register_gradient(item.grad);
    const double time = start + eval(item.time), risetime = eval(item.risetime);
    if (system_ != nullptr)
      check(gradient_raster_fault(item.grad.id, time, std::nullopt, risetime, system_->rasters),
            item.place);
    add_gradient(GradEvent{item.grad.id, time, eval(item.value), risetime}, item.place);
  }

  void place(const tamsel::GradWaveformItem &item, double start) {
    register_gradient(item.grad);
    const std::vector<double> &waveform = eval(item.waveform);
    const double first = start + eval(item.time);
    const double pitch = eval(item.pitch);
    const double risetime = eval(item.risetime);
    if (system_ != nullptr && !waveform.empty())
      check(gradient_raster_fault(item.grad.id, first, pitch, risetime, system_->rasters),
            item.place);
    for (std::size_t i = 0; i < waveform.size(); ++i)
      add_gradient(
          GradEvent{item.grad.id, first + static_cast<double>(i) * pitch, waveform[i], risetime},
          item.place);
  }

  void place(const tamsel::RFItem &item, double start) {
    const double pitch = eval(item.pitch);
    const auto &waveform = eval(item.waveform);
    const double time = start + eval(item.time);
    check_sample_span("RF pulse", time, waveform.size(), pitch);
    if (system_ != nullptr && !waveform.empty())
      check(rf_raster_fault(time, pitch, system_->rasters), item.place);
    auto samples =
        rf_.modulate(waveform, eval(item.factor), eval(item.phase), eval(item.frequency), pitch);
    out_.events.emplace_back(RFEvent{time, std::move(samples), pitch, std::nullopt});
  }

  void place(const tamsel::ADItem &item, double start) {
    const std::int32_t points = eval(item.points);
    if (points < 0)
      throw std::runtime_error("tamsel runtime error occurred. An acquisition has a negative "
                               "number of points (" +
                               std::to_string(points) + ").");
    const double time = start + eval(item.time);
    const double pitch = eval(item.pitch);
    check_sample_span("acquisition", time, static_cast<std::size_t>(points), pitch);
    if (system_ != nullptr && points > 0)
      check(adc_raster_fault(time, pitch, system_->rasters), item.place);
    ADEvent window{time, points, pitch, eval(item.factor), eval(item.phase), eval(item.frequency)};
    if (!item.labels.empty()) {
      std::vector<LabelDirective> said;
      for (const auto &[label, value] : item.labels)
        said.push_back({label, false, eval(value)});
      window.labels = static_cast<std::uint32_t>(said_.size());
      said_.push_back(std::move(said));
    }
    out_.events.emplace_back(window);
  }

  // The label state of every window, from the labels each AD call set, in timeline order.
  void count_labels() {
    if (said_.empty())
      return;
    LabelCounter counter;
    for (Event &event : out_.events) {
      auto *ad = std::get_if<ADEvent>(&event);
      if (ad == nullptr)
        continue;
      std::vector<LabelDirective> said;
      if (ad->labels != ADEvent::no_labels)
        said = std::move(said_[ad->labels]);
      try {
        counter.apply(said);
      } catch (const std::runtime_error &e) {
        std::ostringstream text;
        text << "tamsel runtime error occurred. The acquisition at " << ad->time
             << " us: " << e.what() << ".";
        throw std::runtime_error(text.str());
      }
      ad->labels = static_cast<std::uint32_t>(out_.labels.size());
      out_.labels.push_back(counter.window(std::move(said)));
    }
  }

  UnrollPlan plan_;
  CompiledSequence &out_;
  std::vector<LoopFrame> frames_;
  RfModulator rf_;
  std::string progress_;                          // scratch for the progress texts
  std::vector<std::vector<LabelDirective>> said_; // the labels of the AD calls that set some
  const ScannerSystem *system_; // the declared system whose rasters are checked, if any
  GradientProbe *probe_;
};

// The first place where the gradients leave the declared limits is refused, naming the
// set-point that drives it and where the script recorded and placed it (found by placing every
// item again, which costs a second compilation only when the sequence fails).
void check_limits(const tamsel::Sequence &script, const CompiledSequence &compiled) {
  const auto fault = first_limit_fault(compiled, script.system->limits);
  if (!fault)
    return;
  std::string what = "The gradients leave";
  if (const GradEvent *driver = driving_event(compiled, fault->excursion)) {
    GradientProbe probe{*driver, ""};
    CompiledSequence scratch;
    Compiler(script, scratch, &probe).replay(*script.main_loop);
    std::ostringstream event;
    event << "The " << driver->grad_id << " set-point at " << driver->time << " us" << probe.found
          << " takes the gradients";
    what = event.str();
  }
  throw std::runtime_error("tamsel runtime error occurred. " + what + " beyond the system's " +
                           fault->limit + ": " + excursion_text(fault->excursion) + ".");
}

// The bytes that end or cut a command line: a line feed or carriage return would split it, a
// NUL byte is refused in every line. Tabs and other characters pass through unchanged.
bool breaks_a_line(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// The name and the author reach command lines and paths through ${SEQUENCE_NAME} and ${AUTHOR},
// so the bytes that would break those lines are refused before anything is compiled. The
// message shows them as \xNN.
void check_metadata_text(const char *what, const std::string &text) {
  if (std::none_of(text.begin(), text.end(), breaks_a_line))
    return;
  static constexpr char hex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (breaks_a_line(c))
      shown.append({'\\', 'x', hex[byte >> 4], hex[byte & 15]});
    else
      shown.push_back(c);
  }
  throw std::runtime_error(std::string("tamsel runtime error occurred. The sequence ") + what +
                           " \"" + shown +
                           "\" holds a line feed, carriage return or NUL byte: it would break the "
                           "command lines that use it through a variable.");
}

} // namespace

void compile_sequence(const tamsel::Sequence &script, CompiledSequence &target) {
  target.events.clear();
  target.gradients.clear();
  target.labels.clear();
  target.clock = 0.0;
  check_metadata_text("name", script.name);
  check_metadata_text("author", script.author);
  target.name = script.name;
  target.version = script.version;
  target.author = script.author;
  target.license = script.license;
  if (!script.main_loop)
    throw std::runtime_error("tamsel runtime error occurred. The sequence \"" + script.name +
                             "\" has no main loop: call tamsel.Main() inside its with "
                             "statement and build the loops in a with statement on it.");
  target.system = script.system.value_or(ScannerSystem{});
  Compiler(script, target).run(*script.main_loop);
  if (script.system)
    check_limits(script, target);
}

} // namespace vortiq
