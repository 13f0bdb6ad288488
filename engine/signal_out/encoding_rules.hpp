#pragma once
// The rules the export's encoding plan is made of: where a window's k-space centre is, which
// steps its phase encoding takes, which slice its excitation selects, when it revisits k-space,
// what the sequence's labels say of it, and the flags of the groups it belongs to. Used by
// encoding_plan.cpp only.

#include "signal_out/encoding_plan.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace vortiq::encoding {

using Windows = std::vector<const AcquisitionWindow *>;

// Sample `sample`'s k along `axis`, cycles per mm.
double k_at(const AcquisitionWindow &w, std::size_t sample, int axis);

// The sample nearest the k-space centre: the echo of a Cartesian read-out (nearest kx = 0),
// the centre of a spoke (nearest k = 0).
std::uint16_t centre_sample(const AcquisitionWindow &w, bool cartesian);

// The k-space distance between the centre sample and its neighbour, cycles per mm.
double readout_step(const AcquisitionWindow &w);

// Values on a regular grid: each a whole multiple of the smallest gap between distinct values
// (values within 1e-5 of the largest one, or 1e-9 cycles/mm, count as one). A single distinct value
// has step 0 and index 0; `regular` says whether every value lies on the grid.
struct Steps {
  double step = 0.0;
  std::vector<long> index;
  long min = 0, max = 0;
  bool regular = true;
};
Steps steps_of(const std::vector<double> &values);

// 16-bit counters of the format; a value outside 0 .. 65535 is an error naming `what`.
std::uint16_t count16(long value, const char *what);

// Slice positions: where the last excitation's frequency offset puts its slice along the
// gradient it plays under (mm from the centre), distinct positions counted from the lowest.
struct Slices {
  std::vector<long> index;                    // per window
  std::vector<std::array<float, 3>> position; // per window
};
Slices slices_of(const Windows &data);

// What says "this window samples the same k-space as that one": the line and partition of a
// Cartesian window, the rounded k of a non-Cartesian window's first, middle and last samples.
using Fingerprint = std::array<long, 9>;
Fingerprint fingerprint(const AcquisitionWindow &w, bool cartesian, long line, long partition);

// Occurrences of a key so far: 0 for its first, 1 for the next, ...
template <class Key> class Occurrences {
public:
  long next(const Key &key) { return counts_[key]++; }

private:
  std::map<Key, long> counts_;
};

// Labels every window names: those counters come from the sequence, the rest are derived.
bool all_name(const Windows &data, Label label);
// A window that holds no image data by its labels: a navigator or a noise scan.
bool auxiliary(const AcquisitionWindow &w);
// The counters and flags the labels set, over the derived ones.
void apply_labels(EncodingPlan &plan, const Windows &data);

// First and last flags of each slice (of one contrast, repetition, ...), each repetition and
// the measurement; the limits of the counters that are not phase-encoding steps.
void set_group_flags_and_limits(EncodingPlan &plan);

// The receiver centring of the example sequences (sequence_blocks.py): a receiver frequency of
// half the sampling rate on every window, and a receiver phase that follows the excitation's
// plus pi where line + partition is odd.
void find_receiver_centring(EncodingPlan &plan, const Windows &data);

} // namespace vortiq::encoding
