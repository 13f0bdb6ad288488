#pragma once
// The counters and flags a sequence hands to reconstruction with its acquisitions, as the
// Pulseq format's label extension defines them: every label starts at 0; directives set a
// label or add to a counter; an acquisition window records the state it sees. A Pulseq file says
// them with LABELSET and LABELINC in its blocks, a script with AD(..., labels={...}).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq {

// Counters first (any 32-bit value), then flags (0 or 1; ONCE 0, 1 or 2 and beyond).
enum class Label : std::uint8_t {
  LIN,   // phase-encoding line
  PAR,   // partition (second phase-encoding direction)
  SLC,   // slice
  SEG,   // segment (echo-train shot)
  REP,   // repetition
  AVG,   // average
  SET,   // set (a free counter)
  ECO,   // echo (contrast)
  PHS,   // cardiac phase
  ACQ,   // acquisition
  TRID,  // the id of a repeating part of the sequence
  NAV,   // navigator
  REV,   // read out backwards
  SMS,   // simultaneous multi-slice
  REF,   // reference (calibration) data
  IMA,   // imaging data (with REF: used for both)
  OFF,   // off-line: not part of the image
  NOISE, // noise adjustment scan
  PMC,   // prospective motion correction may act on the block
  NOROT, // the scanner ignores the rotation of the field of view
  NOPOS, // the scanner ignores the shift of the field of view
  NOSCL, // the scanner ignores the scaling of the field of view
  ONCE,  // 0: every repetition, 1: first only, 2: last only
};
inline constexpr std::size_t label_count = 23;

// "LIN", "NOSCL", ...
std::string_view label_name(Label label);
// The label of a name, exactly as label_name spells it (and "NOSLC", the format text's other
// spelling of NOSCL); none for any other text.
std::optional<Label> label_named(std::string_view name);
// Every name, comma separated, for messages.
std::string label_names();
bool is_flag(Label label);

// One directive: set the label to `value`, or add `value` to a counter.
struct LabelDirective {
  Label label = Label::LIN;
  bool increment = false;
  std::int32_t value = 0;
};

// The label state an acquisition window sees, and what was said at it: the directives of its
// Pulseq block (in the order of its extension list) or of its AD call.
struct AcquisitionLabels {
  std::array<std::int32_t, label_count> values{};
  std::uint32_t named = 0; // bit per label: some directive at or before this window named it
  std::vector<LabelDirective> said;

  std::int32_t value(Label label) const { return values[static_cast<std::size_t>(label)]; }
  bool was_named(Label label) const { return (named >> static_cast<unsigned>(label)) & 1u; }
};

// What is wrong with a directive on its own, if anything: a flag set to a value it cannot take
// (flags 0 or 1, ONCE any value), or an increment of a flag.
std::optional<std::string> directive_fault(const LabelDirective &directive);

// The running label state of a sequence, directive by directive.
class LabelCounter {
public:
  // Applies the directives of one block or window: every set in order, then every increment.
  // Throws a message without context (the caller says where) for a directive_fault or a counter
  // that leaves the 32-bit range; the state is then unchanged.
  void apply(std::span<const LabelDirective> directives);
  // The state as a window sees it, with what was said at it.
  AcquisitionLabels window(std::vector<LabelDirective> said) const;

private:
  AcquisitionLabels state_;
};

} // namespace vortiq
