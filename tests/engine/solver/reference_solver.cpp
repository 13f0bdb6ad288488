#include "reference_solver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace vortiq::testing {

namespace {

using Vec3 = std::array<double, 3>;

// One gradient channel's amplitude: from each event on, a linear ramp from the amplitude
// reached at the event to its value over its rise time, then a plateau until the next event.
class Waveform {
public:
  void add(double time, double value, double risetime) {
    const double start = pieces_.empty() ? 0.0 : pieces_.back().at(time);
    pieces_.push_back({time, start, time + risetime, value});
  }
  // Exact integral of the amplitude over [a, b], a <= b. Pieces are in time order, so the
  // sum starts at the last piece that begins at or before a (long trains ask once per sample).
  double integral(double a, double b) const {
    const auto after = std::upper_bound(pieces_.begin(), pieces_.end(), a,
                                        [](double t, const Piece &p) { return t < p.time; });
    double sum = 0.0;
    for (std::size_t i = after == pieces_.begin() ? 0 : after - pieces_.begin() - 1;
         i < pieces_.size() && pieces_[i].time < b; ++i) {
      const double lo = std::max(a, pieces_[i].time);
      const double hi = std::min(b, i + 1 < pieces_.size() ? pieces_[i + 1].time
                                                           : std::numeric_limits<double>::max());
      if (hi > lo)
        sum += pieces_[i].integral(lo, hi);
    }
    return sum;
  }

private:
  struct Piece {
    double time, start, ramp_end, target;
    double at(double t) const {
      if (t >= ramp_end)
        return target;
      return start + (target - start) * (t - time) / (ramp_end - time);
    }
    double integral(double a, double b) const {
      double sum = 0.0;
      const double r = std::min(b, ramp_end);
      if (r > a)
        sum += 0.5 * (at(a) + at(r)) * (r - a);
      const double p = std::max(a, ramp_end);
      if (b > p)
        sum += target * (b - p);
      return sum;
    }
  };
  std::vector<Piece> pieces_;
};

class Gradients {
public:
  explicit Gradients(const CompiledSequence &sequence) {
    for (const Event &e : sequence.events)
      if (const auto *g = std::get_if<GradEvent>(&e)) {
        const GradAxis &axis = sequence.gradient_axis(g->grad_id);
        auto &channel = channels_[g->grad_id];
        channel.axis = {axis.gx_factor, axis.gy_factor, axis.gz_factor};
        channel.waveform.add(g->time, g->value, g->risetime);
      }
  }
  // Moment vector over [a, b].
  Vec3 moment(double a, double b) const {
    Vec3 m{0, 0, 0};
    for (const auto &[id, c] : channels_) {
      const double area = c.waveform.integral(a, b);
      for (int k = 0; k < 3; ++k)
        m[k] += c.axis[k] * area;
    }
    return m;
  }

private:
  struct Channel {
    Vec3 axis;
    Waveform waveform;
  };
  std::map<std::string, Channel> channels_;
};

struct Isochromat {
  double m0, r1, r2, b0, gx, gy, gz, tx_phase, tx_gain;
  double phase_of(const Vec3 &k, double dt) const {
    return gx * k[0] + gy * k[1] + gz * k[2] + b0 * dt;
  }
};

// Rotation of m by `angle` about the unit axis n, right-handed (dm/dt = w x m).
Vec3 rotate(const Vec3 &m, const Vec3 &n, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double dot = n[0] * m[0] + n[1] * m[1] + n[2] * m[2];
  const Vec3 cross{n[1] * m[2] - n[2] * m[1], n[2] * m[0] - n[0] * m[2], n[0] * m[1] - n[1] * m[0]};
  Vec3 r;
  for (int k = 0; k < 3; ++k)
    r[k] = m[k] * c + cross[k] * s + n[k] * dot * (1 - c);
  return r;
}

struct Relaxation {
  double e1, e2;
};
Relaxation relaxation(const Isochromat &iso, double dt) {
  return {std::exp(iso.r1 * dt), std::exp(iso.r2 * dt)};
}

void relax(Vec3 &m, const Isochromat &iso, const Relaxation &r) {
  m[0] *= r.e2;
  m[1] *= r.e2;
  m[2] = iso.m0 + (m[2] - iso.m0) * r.e1;
}

void precess(Vec3 &m, double angle) { m = rotate(m, {0, 0, 1}, angle); }

class Reference {
public:
  Reference(const IsochromatSet &set, const CompiledSequence &sequence)
      : set_(set), sequence_(sequence), gradients_(sequence) {
    const std::size_t n = set.size();
    for (std::size_t i = 0; i < n; ++i)
      isochromats_.push_back({set.m0[i], set.t1_rate[i], set.t2_rate[i], set.b0[i], set.gx[i],
                              set.gy[i], set.gz[i], set.b1_plus_phase[i], set.b1_plus_gain[i]});
    for (std::size_t i = 0; i < n; ++i) {
      m_.push_back({set.mx[i], set.my[i], set.mz[i]});
      // No magnetisation and none to recover to (the fillers): M stays 0 through every
      // rotation and relaxation, so the long trains need not play it.
      if (set.m0[i] == 0 && set.mx[i] == 0 && set.my[i] == 0 && set.mz[i] == 0)
        continue;
      live_.push_back(i);
    }
    result_.signals.resize(set.b1_minus.size());
    state_time_ = 0.0;
    for (const Event &e : sequence.events)
      state_time_ = std::min(state_time_, event_time(e));
  }

  ReferenceResult run() {
    for (const Event &e : sequence_.events) {
      if (const auto *rf = std::get_if<RFEvent>(&e))
        pulse(*rf);
      else if (const auto *ad = std::get_if<ADEvent>(&e))
        acquire(*ad);
    }
    for (const Vec3 &m : m_) {
      result_.mx.push_back(m[0]);
      result_.my.push_back(m[1]);
      result_.mz.push_back(m[2]);
    }
    return std::move(result_);
  }

private:
  // RF, acquisition and info events that start while a pulse plays or a window records are
  // lost (the engine consumes them while it prepares that pulse or window).
  bool busy(double time) const { return time < busy_until_; }

  void pulse(const RFEvent &e) {
    if (busy(e.time))
      return;
    const std::size_t n = e.samples.size();
    const Vec3 free = gradients_.moment(state_time_, e.time);
    const double free_time = e.time - state_time_;
    for (const std::size_t j : live_) {
      precess(m_[j], isochromats_[j].phase_of(free, free_time));
      relax(m_[j], isochromats_[j], relaxation(isochromats_[j], free_time));
    }
    std::vector<Relaxation> per_sample; // the same for every sample of the pulse
    for (const Isochromat &iso : isochromats_)
      per_sample.push_back(relaxation(iso, e.pitch));
    for (std::size_t i = 0; i < n; ++i) {
      const double a = static_cast<double>(i) * e.pitch + e.time;
      const double b = static_cast<double>(i + 1) * e.pitch + e.time;
      const Vec3 k = gradients_.moment(a, b);
      for (const std::size_t j : live_) {
        const Isochromat &iso = isochromats_[j];
        const double w1 = std::abs(e.samples[i]) * e.pitch * iso.tx_gain;
        const double phi = std::arg(e.samples[i]) + iso.tx_phase;
        const Vec3 w{w1 * std::cos(phi), w1 * std::sin(phi), iso.phase_of(k, e.pitch)};
        const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (angle > 0)
          m_[j] = rotate(m_[j], {w[0] / angle, w[1] / angle, w[2] / angle}, angle);
        relax(m_[j], iso, per_sample[j]);
      }
    }
    state_time_ = static_cast<double>(n) * e.pitch + e.time;
    busy_until_ = state_time_;
  }

  void acquire(const ADEvent &e) {
    if (busy(e.time))
      return;
    constexpr double two_pi_per_thousand = 2 * 3.141592653589793 / 1000;
    for (int k = 0; k < e.points; ++k) {
      const double t = static_cast<double>(k) * e.pitch + e.time;
      const Vec3 moment = gradients_.moment(state_time_, t);
      const double dt = t - state_time_;
      const std::complex<double> demodulation =
          std::polar(e.factor, k * two_pi_per_thousand * e.pitch * e.frequency - e.phase);
      for (std::size_t c = 0; c < set_.b1_minus.size(); ++c) {
        std::complex<double> sum = 0;
        for (std::size_t j = 0; j < isochromats_.size(); ++j) {
          const Isochromat &iso = isochromats_[j];
          const double phase = iso.phase_of(moment, dt) + set_.b1_minus[c].phase[j];
          sum += static_cast<double>(set_.b1_minus[c].gain[j]) * std::exp(iso.r2 * dt) *
                 std::complex<double>(m_[j][0], m_[j][1]) * std::polar(1.0, phase);
        }
        result_.signals[c].push_back(sum * demodulation);
      }
    }
    if (e.points >= 2)
      busy_until_ = std::max(busy_until_, static_cast<double>(e.points - 1) * e.pitch + e.time);
  }

  const IsochromatSet &set_;
  const CompiledSequence &sequence_;
  Gradients gradients_;
  std::vector<Isochromat> isochromats_;
  std::vector<Vec3> m_;
  std::vector<std::size_t> live_; // the isochromats that can hold magnetisation
  double state_time_ = 0;
  double busy_until_ = -std::numeric_limits<double>::infinity();
  ReferenceResult result_;
};

} // namespace

ReferenceResult reference_run(const IsochromatSet &set, const CompiledSequence &sequence) {
  return Reference(set, sequence).run();
}

} // namespace vortiq::testing
