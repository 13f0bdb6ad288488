#include "timeline/kspace.hpp"

#include "common/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vortiq {

AxisMoments::AxisMoments(std::vector<AxisCorner> corners) : corners_(std::move(corners)) {
  area_.resize(corners_.size(), Moment{0.0, 0.0, 0.0});
  for (std::size_t i = 1; i < corners_.size(); ++i) {
    const AxisCorner &a = corners_[i - 1], &b = corners_[i];
    for (int axis = 0; axis < 3; ++axis)
      area_[i][axis] = area_[i - 1][axis] + (b.time - a.time) * (b.left[axis] + a.right[axis]) / 2;
  }
}

Moment AxisMoments::at(double t) const {
  const auto after = std::upper_bound(corners_.begin(), corners_.end(), t,
                                      [](double x, const AxisCorner &c) { return x < c.time; });
  if (after == corners_.begin())
    return {0.0, 0.0, 0.0};
  const std::size_t i = static_cast<std::size_t>(after - corners_.begin()) - 1;
  const AxisCorner &a = corners_[i];
  const double width = after == corners_.end() ? 0.0 : after->time - a.time;
  const double fraction = width > 0 ? (t - a.time) / width : 0.0;
  Moment m;
  for (int axis = 0; axis < 3; ++axis) {
    const double end = after == corners_.end() ? a.right[axis] : after->left[axis];
    const double value = a.right[axis] + (end - a.right[axis]) * fraction;
    m[axis] = area_[i][axis] + (t - a.time) * (a.right[axis] + value) / 2;
  }
  return m;
}

namespace {

// The samples' sum with the phase ramp of a frequency offset removed, the ramp referred to
// sample `reference`, and the ramp's step per sample.
struct Derotated {
  std::complex<double> sum = 0.0;
  double step = 0.0; // radians per sample
};

Derotated derotated_sum(const RFEvent &pulse, double reference) {
  const auto &s = pulse.samples;
  std::complex<double> turn = 0.0; // the sample-to-sample phase step of a frequency offset
  for (std::size_t i = 1; i < s.size(); ++i)
    turn += s[i] * std::conj(s[i - 1]);
  Derotated d;
  d.step = s.size() > 1 ? std::arg(turn) : 0.0;
  for (std::size_t i = 0; i < s.size(); ++i)
    d.sum += s[i] * std::polar(1.0, -d.step * (static_cast<double>(i) - reference));
  return d;
}

} // namespace

double nominal_flip_degrees(const RFEvent &pulse) {
  const Derotated d = derotated_sum(pulse, 0.0);
  const double radians = 2 * pi * gyromagnetic_ratio * 1e-6 * std::abs(d.sum) * pulse.pitch;
  return radians * 180.0 / pi;
}

PulseCarrier pulse_carrier(const RFEvent &pulse) {
  const double middle =
      pulse.samples.empty() ? 0.0 : static_cast<double>(pulse.samples.size() - 1) / 2.0;
  const Derotated d = derotated_sum(pulse, middle);
  PulseCarrier carrier;
  if (pulse.pitch > 0)
    carrier.frequency_khz = d.step / (radians_per_khz_us * pulse.pitch);
  carrier.phase = std::arg(d.sum);
  return carrier;
}

PulseRole pulse_role(const RFEvent &pulse) {
  const double flip = nominal_flip_degrees(pulse);
  if (!(flip > 0))
    return PulseRole::none; // no samples, or all 0: the magnetisation is not touched
  return flip >= refocusing_flip_degrees ? PulseRole::refocusing : PulseRole::excitation;
}

double pulse_reference_time(const RFEvent &pulse) {
  if (pulse.center)
    return pulse.time + *pulse.center;
  const auto &s = pulse.samples;
  if (s.empty())
    return pulse.time;
  double peak = 0;
  for (const auto &w : s)
    peak = std::max(peak, std::abs(w));
  // Symmetric samples computed in floating point agree to far better than 1e-9.
  const double floor = peak * (1 - 1e-9);
  std::size_t first = 0, last = s.size() - 1;
  while (std::abs(s[first]) < floor)
    ++first;
  while (std::abs(s[last]) < floor)
    --last;
  return pulse.time + pulse.pitch * (static_cast<double>(first + last) / 2 + 0.5);
}

KSpace::KSpace(const CompiledSequence &sequence) : moments_(axis_corners(sequence)) {
  struct Pulse {
    double time;
    PulseRole role;
  };
  std::vector<Pulse> pulses;
  for (const Event &event : sequence.events)
    if (const auto *rf = std::get_if<RFEvent>(&event))
      if (const PulseRole role = pulse_role(*rf); role != PulseRole::none)
        pulses.push_back({pulse_reference_time(*rf), role});
  // Overlapping pulses can have their reference times in another order than their starts.
  std::stable_sort(pulses.begin(), pulses.end(),
                   [](const Pulse &a, const Pulse &b) { return a.time < b.time; });
  for (std::size_t j = 0; j < pulses.size(); ++j) {
    const Moment m = moments_.at(pulses[j].time);
    Moment k{0.0, 0.0, 0.0};
    if (pulses[j].role == PulseRole::refocusing)
      for (int a = 0; a < 3; ++a)
        k[a] = j > 0 ? -(pulse_k_[j - 1][a] + m[a] - pulse_moment_[j - 1][a]) : -m[a];
    pulse_time_.push_back(pulses[j].time);
    pulse_moment_.push_back(m);
    pulse_k_.push_back(k);
  }
}

Moment KSpace::at(double t) const {
  const Moment m = moments_.at(t);
  const auto after = std::upper_bound(pulse_time_.begin(), pulse_time_.end(), t);
  if (after == pulse_time_.begin())
    return m;
  const std::size_t j = static_cast<std::size_t>(after - pulse_time_.begin()) - 1;
  Moment k;
  for (int a = 0; a < 3; ++a)
    k[a] = pulse_k_[j][a] + m[a] - pulse_moment_[j][a];
  return k;
}

std::vector<Moment> kspace_positions(const CompiledSequence &sequence) {
  std::size_t total = 0;
  for (const Event &event : sequence.events)
    if (const auto *ad = std::get_if<ADEvent>(&event))
      total += static_cast<std::size_t>(std::max(ad->points, 0));
  const KSpace kspace(sequence);
  std::vector<Moment> positions;
  positions.reserve(total);
  for (const Event &event : sequence.events)
    if (const auto *ad = std::get_if<ADEvent>(&event))
      for (std::size_t k = 0; k < static_cast<std::size_t>(std::max(ad->points, 0)); ++k)
        positions.push_back(kspace.at(sample_time(*ad, k)));
  return positions;
}

} // namespace vortiq
