#pragma once
// The sections of the preflight report, each adding its findings in the order they print.

#include "common/number_text.hpp"
#include "preflight/preflight.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::preflight {

class Findings {
public:
  explicit Findings(std::vector<Finding> &list) : list_(list) {}
  Finding &fact(std::string topic, std::string text) {
    return add(Finding::Kind::fact, std::move(topic), std::move(text));
  }
  Finding &note(std::string topic, std::string text) {
    return add(Finding::Kind::note, std::move(topic), std::move(text));
  }
  Finding &problem(std::string topic, std::string text) {
    return add(Finding::Kind::problem, std::move(topic), std::move(text));
  }

private:
  Finding &add(Finding::Kind kind, std::string topic, std::string text);
  std::vector<Finding> &list_;
};

// An error message on one line: its line feeds become spaces.
std::string one_line(std::string message);
// A count with thousands separators: 1,048,576.
std::string count_text(std::uint64_t count);
// A size in KiB, MiB or GiB, three significant digits.
std::string bytes_text(double bytes);
// A duration in us, ms, s or min.
std::string duration_text(double seconds);

// What the phantom sections learnt that later ones build on.
struct PhantomFacts {
  std::optional<IsochromatCount> count; // none when the proton density could not be read
  std::size_t channels = 0;
  // The largest speed of each velocity map that reads (mm/s), and whether any is given.
  std::array<std::optional<double>, 3> speeds;
  bool flows = false;
};

// The grid, each map (missing, unreadable, longer than the grid reads) and the isochromat count.
PhantomFacts check_phantom(const PreflightInput &input, Findings &findings);
// The memory of the isochromat arrays and the signals against the machine's.
void check_memory(const PhantomFacts &phantom, const CompiledSequence *sequence,
                  Findings &findings);
// A phantom without receive channels for a sequence that acquires.
void check_channels(const PhantomFacts &phantom, const CompiledSequence &sequence,
                    Findings &findings);
// The sequence's duration and events.
void check_sequence(const CompiledSequence &sequence, Findings &findings);
// From the earliest event (or 0) to the end of the last one or of the main loop, microseconds.
struct Span {
  double first = 0, last = 0;
};
Span timeline_span(const CompiledSequence &sequence);
// The phantom's rigid motion (its table read as a run reads it) and its flow, against the
// sequence's span when there is one.
void check_motion(const PreflightInput &input, const PhantomFacts &phantom, Findings &findings);
// The phantom's diffusion map (read and checked as a run reads it) and its range.
void check_diffusion(const PreflightInput &input, Findings &findings);
// The run time to expect on `threads` threads, from a rate measured now on this machine.
void check_run_time(const PhantomFacts &phantom, const CompiledSequence &sequence, int threads,
                    Findings &findings);
// Whether save sequence could write it as a Pulseq file.
void check_pulseq(const CompiledSequence &sequence, Findings &findings);
// The gradients against the limits of `set system`, else those the sequence declares.
void check_limits(const CompiledSequence &sequence, const SystemLimits &limits, Findings &findings);
// The field of view the sequence states (a Pulseq file's FOV) against the phantom's extent.
void check_fov(const CompiledSequence &sequence, const Phantom &phantom, Findings &findings);

// Events listed under one finding: the first few, then how many more.
inline constexpr std::size_t listed_events = 10;

} // namespace vortiq::preflight
