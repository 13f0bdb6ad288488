#include "reference_gradients.hpp"

#include <algorithm>
#include <limits>

namespace vortiq::testing {

void ReferenceGradients::Waveform::add(double time, double value, double risetime) {
  const double start = pieces_.empty() ? 0.0 : pieces_.back().at(time);
  pieces_.push_back({time, start, time + risetime, value});
}

// The last piece that begins at or before a (long trains ask once per sample).
std::size_t ReferenceGradients::Waveform::first_piece(double a) const {
  const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), a,
                                      [](double t, const Piece &p) { return t < p.time; });
  return after == pieces_.begin() ? 0 : static_cast<std::size_t>(after - pieces_.begin() - 1);
}

// Exact integral of the amplitude over [a, b], a <= b.
double ReferenceGradients::Waveform::integral(double a, double b) const {
  double sum = 0.0;
  for (std::size_t i = first_piece(a); i < pieces_.size() && pieces_[i].time < b; ++i) {
    const double lo = std::max(a, pieces_[i].time);
    const double hi = std::min(b, i + 1 < pieces_.size() ? pieces_[i + 1].time
                                                         : std::numeric_limits<double>::max());
    if (hi > lo)
      sum += pieces_[i].integral(lo, hi);
  }
  return sum;
}

double ReferenceGradients::Waveform::at(double t) const {
  if (pieces_.empty() || t < pieces_.front().time)
    return 0.0;
  return pieces_[first_piece(t)].at(t);
}

void ReferenceGradients::Waveform::corners(double a, double b, std::vector<double> &out) const {
  for (const Piece &p : pieces_)
    for (const double t : {p.time, p.ramp_end})
      if (t > a && t < b)
        out.push_back(t);
}

double ReferenceGradients::Waveform::Piece::at(double t) const {
  if (t >= ramp_end)
    return target;
  return start + (target - start) * (t - time) / (ramp_end - time);
}

double ReferenceGradients::Waveform::Piece::integral(double a, double b) const {
  double sum = 0.0;
  const double r = std::min(b, ramp_end);
  if (r > a)
    sum += 0.5 * (at(a) + at(r)) * (r - a);
  const double p = std::max(a, ramp_end);
  if (b > p)
    sum += target * (b - p);
  return sum;
}

ReferenceGradients::ReferenceGradients(const CompiledSequence &sequence) {
  for (const Event &e : sequence.events)
    if (const auto *g = std::get_if<GradEvent>(&e)) {
      const GradAxis &axis = sequence.gradient_axis(g->grad_id);
      auto &channel = channels_[g->grad_id];
      channel.axis = {axis.gx_factor, axis.gy_factor, axis.gz_factor};
      channel.waveform.add(g->time, g->value, g->risetime);
    }
}

Vec3 ReferenceGradients::moment(double a, double b) const {
  Vec3 m{0, 0, 0};
  for (const auto &[id, c] : channels_) {
    const double area = c.waveform.integral(a, b);
    for (int k = 0; k < 3; ++k)
      m[k] += c.axis[k] * area;
  }
  return m;
}

Vec3 ReferenceGradients::at(double t) const {
  Vec3 g{0, 0, 0};
  for (const auto &[id, c] : channels_) {
    const double value = c.waveform.at(t);
    for (int k = 0; k < 3; ++k)
      g[k] += c.axis[k] * value;
  }
  return g;
}

std::vector<double> ReferenceGradients::corners(double a, double b) const {
  std::vector<double> out;
  for (const auto &[id, c] : channels_)
    c.waveform.corners(a, b, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

} // namespace vortiq::testing
