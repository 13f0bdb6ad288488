#include "signal_out/encoding_rules.hpp"

#include "common/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>

namespace vortiq::encoding {
namespace {

constexpr long max_count = std::numeric_limits<std::uint16_t>::max();

std::uint64_t bit(ISMRMRD::ISMRMRD_AcquisitionFlags flag) { return std::uint64_t{1} << (flag - 1); }

double wrapped(double radians) { return std::remainder(radians, 2 * pi); }

ISMRMRD::Limit limit_of(long maximum, const char *what) {
  return ISMRMRD::Limit(0, count16(maximum, what), 0);
}

// The counters labels may set, with their names in messages.
struct LabelledCounter {
  Label label;
  std::uint16_t ISMRMRD::EncodingCounters::*field;
  const char *what;
};
constexpr LabelledCounter labelled_counters[] = {
    {Label::SLC, &ISMRMRD::EncodingCounters::slice, "slices (SLC)"},
    {Label::ECO, &ISMRMRD::EncodingCounters::contrast, "echoes (ECO)"},
    {Label::REP, &ISMRMRD::EncodingCounters::repetition, "repetitions (REP)"},
    {Label::AVG, &ISMRMRD::EncodingCounters::average, "averages (AVG)"},
    {Label::SET, &ISMRMRD::EncodingCounters::set, "sets (SET)"},
    {Label::SEG, &ISMRMRD::EncodingCounters::segment, "segments (SEG)"},
    {Label::PHS, &ISMRMRD::EncodingCounters::phase, "phases (PHS)"},
};

// The flags labels may set: a label of value 1 sets it, 0 clears it.
constexpr std::pair<Label, ISMRMRD::ISMRMRD_AcquisitionFlags> labelled_flags[] = {
    {Label::REV, ISMRMRD::ISMRMRD_ACQ_IS_REVERSE},
    {Label::NAV, ISMRMRD::ISMRMRD_ACQ_IS_NAVIGATION_DATA},
    {Label::NOISE, ISMRMRD::ISMRMRD_ACQ_IS_NOISE_MEASUREMENT},
};

} // namespace

double k_at(const AcquisitionWindow &w, std::size_t sample, int axis) {
  return w.k[sample][static_cast<std::size_t>(axis)] * gyromagnetic_ratio * 1e-6;
}

std::uint16_t centre_sample(const AcquisitionWindow &w, bool cartesian) {
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < w.k.size(); ++s) {
    const double kx = k_at(w, s, 0), ky = k_at(w, s, 1), kz = k_at(w, s, 2);
    const double d = cartesian ? std::abs(kx) : std::sqrt(kx * kx + ky * ky + kz * kz);
    if (d < best_distance) {
      best_distance = d;
      best = s;
    }
  }
  return static_cast<std::uint16_t>(best);
}

double readout_step(const AcquisitionWindow &w) {
  const std::size_t c = centre_sample(w, false);
  // The neighbour after the centre, or before it at the window's end.
  const std::size_t next = c + 1 < w.k.size() ? c + 1 : (c > 0 ? c - 1 : c);
  double step = 0.0;
  for (int a = 0; a < 3; ++a)
    step += std::pow(k_at(w, next, a) - k_at(w, c, a), 2);
  return std::sqrt(step);
}

Steps steps_of(const std::vector<double> &values) {
  double largest = 0.0;
  for (double v : values)
    largest = std::max(largest, std::abs(v));
  // The same step played after another excitation differs in rounding, which the tolerance
  // takes as one value: relative to the largest k (the finest step the format counts, one of
  // 65535 lines, is 3e-5 of it), and absolute for a k that should be 0 (a refocused slice
  // selection leaves 1e-12 cycles/mm; a step of 1e-9 would be a field of view of 1000 km).
  const double tolerance = 1e-5 * largest + 1e-9;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  Steps steps;
  steps.step = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i] - sorted[i - 1] > tolerance)
      steps.step = std::min(steps.step, sorted[i] - sorted[i - 1]);
  if (!std::isfinite(steps.step)) { // one value: no encoding along this axis
    steps.step = 0.0;
    steps.index.assign(values.size(), 0);
    return steps;
  }
  for (double v : values) {
    const double n = v / steps.step;
    steps.regular = steps.regular && std::abs(n - std::round(n)) <= 0.02 &&
                    std::abs(n) <= static_cast<double>(max_count);
    steps.index.push_back(steps.regular ? std::lround(n) : 0);
  }
  steps.min = *std::min_element(steps.index.begin(), steps.index.end());
  steps.max = *std::max_element(steps.index.begin(), steps.index.end());
  return steps;
}

std::uint16_t count16(long value, const char *what) {
  if (value < 0 || value > max_count)
    throw std::runtime_error(std::string("ISMRMRD counts ") + what +
                             " from 0 to 65535 (16 bits); " + "this scan has one at " +
                             std::to_string(value) + ".");
  return static_cast<std::uint16_t>(value);
}

Slices slices_of(const Windows &data) {
  Slices slices;
  std::vector<double> along;
  for (const AcquisitionWindow *w : data) {
    const Moment &g = w->excitation_gradient;
    const double magnitude = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    // f = gamma G z: kilohertz from mT/m and mm.
    const double z = magnitude > 0 ? w->excitation_carrier.frequency_khz /
                                         (gyromagnetic_ratio * 1e-3 * magnitude)
                                   : 0.0;
    along.push_back(z);
    std::array<float, 3> p{0.0f, 0.0f, 0.0f};
    if (magnitude > 0)
      for (std::size_t a = 0; a < 3; ++a)
        p[a] = static_cast<float>(z * g[a] / magnitude);
    slices.position.push_back(p);
  }
  std::vector<double> distinct = along;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end(),
                             [](double a, double b) { return b - a < 1e-3; }),
                 distinct.end());
  for (double z : along) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), z - 1e-3);
    slices.index.push_back(static_cast<long>(at - distinct.begin()));
  }
  return slices;
}

Fingerprint fingerprint(const AcquisitionWindow &w, bool cartesian, long line, long partition) {
  if (cartesian)
    return {line, partition, 0, 0, 0, 0, 0, 0, 0};
  Fingerprint f{};
  const std::size_t samples[3] = {0, w.k.size() / 2, w.k.size() - 1};
  for (std::size_t i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a)
      f[3 * i + static_cast<std::size_t>(a)] = std::lround(k_at(w, samples[i], a) * 1e5);
  return f;
}

bool all_name(const Windows &data, Label label) {
  return !data.empty() && std::all_of(data.begin(), data.end(), [label](const auto *w) {
    return w->labels.was_named(label);
  });
}

bool auxiliary(const AcquisitionWindow &w) {
  return w.labels.value(Label::NAV) == 1 || w.labels.value(Label::NOISE) == 1;
}

void apply_labels(EncodingPlan &plan, const Windows &data) {
  for (const LabelledCounter &c : labelled_counters)
    if (all_name(data, c.label))
      for (std::size_t i = 0; i < data.size(); ++i)
        plan.acquisitions[i].idx.*c.field = count16(data[i]->labels.value(c.label), c.what);
  for (const auto &[label, flag] : labelled_flags)
    for (std::size_t i = 0; i < data.size(); ++i)
      if (data[i]->labels.was_named(label)) {
        std::uint64_t &flags = plan.acquisitions[i].flags;
        flags = data[i]->labels.value(label) == 1 ? flags | bit(flag) : flags & ~bit(flag);
      }
  // Reference (calibration) lines: for calibration only, or (with IMA) for the image too.
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i]->labels.value(Label::REF) == 1)
      plan.acquisitions[i].flags |=
          bit(data[i]->labels.value(Label::IMA) == 1
                  ? ISMRMRD::ISMRMRD_ACQ_IS_PARALLEL_CALIBRATION_AND_IMAGING
                  : ISMRMRD::ISMRMRD_ACQ_IS_PARALLEL_CALIBRATION);
}

void set_group_flags_and_limits(EncodingPlan &plan) {
  std::vector<PlacedAcquisition> &acquisitions = plan.acquisitions;
  using SliceKey = std::tuple<int, int, int, int, int, int>;
  std::map<SliceKey, std::pair<std::size_t, std::size_t>> slices;
  std::map<int, std::pair<std::size_t, std::size_t>> repetitions;
  ISMRMRD::EncodingCounters top{};
  for (std::size_t i = 0; i < acquisitions.size(); ++i) {
    const ISMRMRD::EncodingCounters &c = acquisitions[i].idx;
    const SliceKey key{c.slice, c.contrast, c.repetition, c.average, c.set, c.phase};
    slices.try_emplace(key, i, i).first->second.second = i;
    repetitions.try_emplace(c.repetition, i, i).first->second.second = i;
    for (const LabelledCounter &l : labelled_counters)
      top.*l.field = std::max(top.*l.field, c.*l.field);
  }
  for (const auto &[key, ends] : slices) {
    acquisitions[ends.first].flags |= bit(ISMRMRD::ISMRMRD_ACQ_FIRST_IN_SLICE);
    acquisitions[ends.second].flags |= bit(ISMRMRD::ISMRMRD_ACQ_LAST_IN_SLICE);
  }
  for (const auto &[key, ends] : repetitions) {
    acquisitions[ends.first].flags |= bit(ISMRMRD::ISMRMRD_ACQ_FIRST_IN_REPETITION);
    acquisitions[ends.second].flags |= bit(ISMRMRD::ISMRMRD_ACQ_LAST_IN_REPETITION);
  }
  if (!acquisitions.empty())
    acquisitions.back().flags |= bit(ISMRMRD::ISMRMRD_ACQ_LAST_IN_MEASUREMENT);
  ISMRMRD::EncodingLimits &limits = plan.encoding.encodingLimits;
  limits.slice = limit_of(top.slice, "slices");
  limits.contrast = limit_of(top.contrast, "echoes");
  limits.repetition = limit_of(top.repetition, "repetitions");
  if (top.average > 0)
    limits.average = limit_of(top.average, "averages");
  if (top.set > 0)
    limits.set = limit_of(top.set, "sets");
  if (top.segment > 0)
    limits.segment = limit_of(top.segment, "segments");
  if (top.phase > 0)
    limits.phase = limit_of(top.phase, "phases");
}

void find_receiver_centring(EncodingPlan &plan, const Windows &data) {
  if (!plan.cartesian || data.empty())
    return;
  bool read = true, phase = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    read = read && std::abs(std::abs(w.frequency * w.pitch * 1e-3) - 0.5) < 1e-9;
    const ISMRMRD::EncodingCounters &idx = plan.acquisitions[i].idx;
    const double expected = (idx.kspace_encode_step_1 + idx.kspace_encode_step_2) % 2 ? pi : 0.0;
    phase = phase && std::abs(wrapped(w.phase - w.excitation_carrier.phase - expected)) < 1e-6;
  }
  plan.undo_read_centring = read;
  plan.undo_phase_centring = phase;
}

} // namespace vortiq::encoding
