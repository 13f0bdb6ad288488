#include "timeline/gradient_waveform.hpp"

#include <algorithm>

namespace vortiq {

void GradientRamp::integrate_to(double x) {
  const double d = x - last_time;
  if (x < ramp_end) {
    const double slope = ramp_end > last_time ? (target - amplitude) / (ramp_end - last_time) : 0.0;
    const double a = slope * d + amplitude;
    moment = (amplitude + a) * d * 0.5 + moment;
    amplitude = a;
  } else if (ramp_end > last_time) {
    moment = (ramp_end - last_time) * (target + amplitude) * 0.5 + moment + (x - ramp_end) * target;
    amplitude = target;
  } else {
    moment = d * target + moment;
  }
  last_time = x;
}

void GradientRamp::apply(const GradEvent &e) {
  integrate_to(e.time);
  ramp_end = e.time + e.risetime;
  target = e.value;
  // A ramp that ends no later than it starts would leave the amplitude behind the target that
  // the moment already integrates.
  if (!(ramp_end > e.time))
    amplitude = e.value;
}

void GradientChannels::apply(const GradEvent &e) {
  auto it = channels_.find(e.grad_id);
  if (it == channels_.end())
    it = channels_.emplace(e.grad_id, Channel{}).first;
  it->second.ramp.apply(e);
}

void GradientChannels::advance_to(double t) {
  for (auto &entry : channels_)
    entry.second.ramp.integrate_to(t);
}

void GradientChannels::reset_moments() {
  for (auto &entry : channels_)
    entry.second.ramp.moment = 0.0;
}

const GradAxis &GradientChannels::axis_of(const std::string &id, const Channel &channel) const {
  if (channel.axis == nullptr)
    channel.axis = &sequence_.gradient_axis(id);
  return *channel.axis;
}

Moment GradientChannels::moment() const {
  Moment m{0.0, 0.0, 0.0};
  for (const auto &[id, channel] : channels_) {
    const GradAxis &axis = axis_of(id, channel);
    m[0] = axis.gx_factor * channel.ramp.moment + m[0];
    m[1] = axis.gy_factor * channel.ramp.moment + m[1];
    m[2] = axis.gz_factor * channel.ramp.moment + m[2];
  }
  return m;
}

Moment GradientChannels::amplitude() const {
  Moment g{0.0, 0.0, 0.0};
  for (const auto &[id, channel] : channels_) {
    const GradAxis &axis = axis_of(id, channel);
    g[0] += axis.gx_factor * channel.ramp.amplitude;
    g[1] += axis.gy_factor * channel.ramp.amplitude;
    g[2] += axis.gz_factor * channel.ramp.amplitude;
  }
  return g;
}

bool GradientChannels::ramping() const {
  return std::any_of(channels_.begin(), channels_.end(),
                     [](const auto &entry) { return entry.second.ramp.ramping(); });
}

double GradientChannels::active_until(double from, double t) const {
  double until = from;
  for (const auto &[id, channel] : channels_) {
    const GradientRamp &r = channel.ramp;
    if (r.target != 0.0)
      return t;
    if (r.amplitude != 0.0)
      until = std::max(until, std::min(r.ramp_end, t));
  }
  return until;
}

void Waveform::add(double time, double value) {
  if (!corners.empty() && corners.back().time == time && corners.back().value == value)
    return;
  corners.push_back({time, value});
}

double Waveform::at(double t, Side side) const {
  const auto after = side == Side::right
                         ? std::upper_bound(corners.begin(), corners.end(), t,
                                            [](double x, const Corner &c) { return x < c.time; })
                         : std::lower_bound(corners.begin(), corners.end(), t,
                                            [](const Corner &c, double x) { return c.time < x; });
  if (after == corners.begin())
    return 0.0;
  const Corner &a = *(after - 1);
  if (after == corners.end() || a.time == t)
    return a.value;
  const Corner &b = *after;
  return a.value + (b.value - a.value) * (t - a.time) / (b.time - a.time);
}

// The ramp rule followed from event to event: at each event the amplitude it ramps from, where
// the previous ramp ended if it did before, and the value of a jump.
std::map<std::string, Waveform, std::less<>> channel_waveforms(const CompiledSequence &sequence) {
  struct Channel {
    GradientRamp ramp;
    Waveform waveform;
    bool ramp_running() const { return ramp.ramp_end > ramp.last_time; }
  };
  std::map<std::string, Channel, std::less<>> channels;
  for (const auto &entry : sequence.gradients)
    channels.emplace(entry.first, Channel{});
  for (const Event &event : sequence.events) {
    const auto *g = std::get_if<GradEvent>(&event);
    if (g == nullptr)
      continue;
    Channel &c = channels[g->grad_id];
    if (c.ramp_running() && c.ramp.ramp_end <= g->time)
      c.waveform.add(c.ramp.ramp_end, c.ramp.target);
    c.ramp.integrate_to(g->time);
    c.waveform.add(g->time, c.ramp.amplitude);
    c.ramp.apply(*g);
    c.waveform.add(g->time, c.ramp.amplitude);
  }
  std::map<std::string, Waveform, std::less<>> waveforms;
  for (auto &[id, c] : channels) {
    if (c.ramp_running())
      c.waveform.add(c.ramp.ramp_end, c.ramp.target);
    waveforms.emplace(id, std::move(c.waveform));
  }
  return waveforms;
}

std::vector<AxisCorner> axis_corners(const CompiledSequence &sequence) {
  const std::map<std::string, Waveform, std::less<>> waveforms = channel_waveforms(sequence);
  std::vector<std::pair<const Waveform *, const GradAxis *>> channels;
  std::vector<double> times;
  for (const auto &[id, axis] : sequence.gradients) {
    const Waveform &w = waveforms.find(id)->second;
    channels.emplace_back(&w, &axis);
    for (const Corner &c : w.corners)
      times.push_back(c.time);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::vector<AxisCorner> corners(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    AxisCorner &c = corners[i];
    c.time = times[i];
    for (const auto &[w, axis] : channels) {
      const double factors[3] = {axis->gx_factor, axis->gy_factor, axis->gz_factor};
      const double left = w->at(c.time, Side::left), right = w->at(c.time, Side::right);
      for (int a = 0; a < 3; ++a) {
        c.left[a] += factors[a] * left;
        c.right[a] += factors[a] * right;
      }
    }
  }
  return corners;
}

std::array<Waveform, 3> axis_waveforms(const std::vector<AxisCorner> &corners) {
  std::array<Waveform, 3> axes;
  for (const AxisCorner &c : corners)
    for (int a = 0; a < 3; ++a) {
      axes[a].add(c.time, c.left[a]);
      axes[a].add(c.time, c.right[a]);
    }
  return axes;
}

} // namespace vortiq
