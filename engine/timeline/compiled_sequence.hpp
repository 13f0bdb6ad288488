#pragma once
// A compiled pulse sequence: its metadata, one flat timeline of events sorted by (time, kind
// rank), and the axis factors of every gradient channel. Sequence scripts compile into it; the
// solver plays it. Immutable once built and shared by the command loop and every solver made
// from it.

#include "common/aligned_allocator.hpp"
#include "timeline/acquisition_labels.hpp"
#include "timeline/scanner_system.hpp"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vortiq {

// Times are microseconds on the timeline.
struct GradEvent {
  std::string grad_id;
  double time = 0.0;
  double value = 0.0;    // target amplitude
  double risetime = 0.0; // ramp duration; 0 is a jump
};

struct RFEvent {
  double time = 0.0; // time of the first sample
  AlignedVector<std::complex<double>> samples;
  double pitch = 0.0; // spacing of the samples
  // Where the pulse's rotation is meant to act, after `time`, where its source says (a Pulseq
  // 1.5 file's RF centre); none: at the magnitude peak (kspace.hpp).
  std::optional<double> center;
};

struct ADEvent {
  static constexpr std::uint32_t no_labels = 0xffffffff;

  double time = 0.0; // time of the first sample
  std::int32_t points = 0;
  double pitch = 0.0;
  double factor = 1.0;
  double phase = 0.0;     // radians
  double frequency = 0.0; // kilohertz
  // The window's entry in CompiledSequence::labels (its place among the windows once the
  // timeline is sorted), or no_labels in a sequence without labels.
  std::uint32_t labels = no_labels;
};

// Where sample k of an acquisition window lies.
inline double sample_time(const ADEvent &window, std::size_t k) {
  return static_cast<double>(k) * window.pitch + window.time;
}

struct InfoEvent {
  double time = 0.0;
  std::string text; // progress line, printed after "info "
};

// The kind number is the alternative's index: 0 grad, 1 RF, 2 AD, 3 info.
using Event = std::variant<GradEvent, RFEvent, ADEvent, InfoEvent>;
// A timeline holds millions of events: what one more field costs is counted.
static_assert(sizeof(Event) <= 64);

inline double event_time(const Event &event) {
  return std::visit([](const auto &e) { return e.time; }, event);
}

struct GradAxis {
  double gx_factor = 0.0;
  double gy_factor = 0.0;
  double gz_factor = 0.0;
};

struct CompiledSequence {
  std::string file_name; // the sequence's path exactly as the user gave it
  std::string name, version, author, license;
  // The main field the sequence says it was written for (a Pulseq file's B0 definition), tesla.
  std::optional<double> field_tesla;
  std::vector<Event> events;
  std::map<std::string, GradAxis, std::less<>> gradients;
  double clock = 0.0;   // end time of the main loop once compiled
  ScannerSystem system; // the rasters and limits the sequence is meant for
  // The field of view its source states (a Pulseq file's FOV), mm along x, y, z.
  std::optional<std::array<double, 3>> fov;
  // The text of the Pulseq file it was read from, so that it is written back as it was; empty
  // for a sequence from a script.
  std::string pulseq_source;
  // The label state of every acquisition window, window k's at k (timeline order); empty when
  // nothing in the sequence says a label.
  std::vector<AcquisitionLabels> labels;

  // Throws "Error: No such gradient id: \"<id>\"." for an id no gradient event used.
  const GradAxis &gradient_axis(std::string_view id) const;

  // Sum of `points` over the acquisition windows (negative counts, rejected when played,
  // count 0): the samples every receive channel's signal holds after a complete run.
  std::uint64_t acquisition_samples() const;

  // The label state of acquisition window k (the k-th in timeline order), or of a window of
  // this sequence; every label 0 and unnamed when the sequence has none.
  const AcquisitionLabels &label_state(std::size_t window) const;
  const AcquisitionLabels &labels_of(const ADEvent &window) const;
};

// Once the events are sorted: puts every window's label entry at its place among the windows
// (the entry an ADEvent's `labels` names moves to the window's index, and the index follows).
// A sequence without labels is left as it is.
void order_window_labels(CompiledSequence &sequence);

} // namespace vortiq
