#include "reference_solver.hpp"

#include "reference_body.hpp"
#include "reference_gradients.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace vortiq::testing {

namespace {

struct Isochromat {
  double m0, r1, r2, b0, gx, gy, gz, tx_phase, tx_gain;
  Vec3 v{0, 0, 0}; // flow: position change per microsecond, in the units of gx, gy, gz
  double phase_of(const Vec3 &k, double dt) const {
    return gx * k[0] + gy * k[1] + gz * k[2] + b0 * dt;
  }
  // The free phase over `nodes` of a moving body (positions at state time ts) and over dt.
  double phase_of(const std::vector<ReferenceBody::Node> &nodes, double ts, double dt) const {
    return ReferenceBody::phase(nodes, {gx, gy, gz}, v, ts) + b0 * dt;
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

// A field map of the scanner at a position (units of the gradient maps): trilinear between the
// voxel centres, held beyond the outer ones, the phase unwrapped against the nearest voxel's.
std::pair<double, double> field_at(const ScannerFields &grid, const FieldMap &map,
                                   const Vec3 &position) {
  const double per_unit_mm = 1.0 / (2e-6 * 3.141592653589793 * 42.577478518);
  int lo[3], hi[3], near[3];
  double f[3];
  for (int a = 0; a < 3; ++a) {
    const int n = grid.voxels(a);
    const double c = position[a] * per_unit_mm * grid.per_mm(a) + n / 2;
    const int i = static_cast<int>(std::floor(c));
    f[a] = c - i;
    lo[a] = std::clamp(i, 0, n - 1);
    hi[a] = std::clamp(i + 1, 0, n - 1);
    near[a] = std::clamp(static_cast<int>(std::lround(c)), 0, n - 1);
  }
  const auto at = [&](int x, int y, int z) {
    return map[static_cast<std::size_t>(x + grid.voxels(0) * (y + grid.voxels(1) * z))];
  };
  const double reference = at(near[0], near[1], near[2]).phase;
  double gain = 0, phase = 0;
  for (int c = 0; c < 8; ++c) {
    const int x = c & 1 ? hi[0] : lo[0], y = c & 2 ? hi[1] : lo[1], z = c & 4 ? hi[2] : lo[2];
    const double w =
        (c & 1 ? f[0] : 1 - f[0]) * (c & 2 ? f[1] : 1 - f[1]) * (c & 4 ? f[2] : 1 - f[2]);
    const FieldValue v = at(x, y, z);
    gain += w * v.gain;
    phase += w * (reference + std::remainder(v.phase - reference, 2 * 3.141592653589793));
  }
  return {gain, phase};
}

class Reference {
public:
  Reference(const IsochromatSet &set, const CompiledSequence &sequence)
      : set_(set), sequence_(sequence), gradients_(sequence), body_(set.motion.rigid, gradients_),
        moving_(set.motion.moves()) {
    const std::size_t n = set.size();
    for (std::size_t i = 0; i < n; ++i) {
      isochromats_.push_back({set.m0[i], set.t1_rate[i], set.t2_rate[i], set.b0[i], set.gx[i],
                              set.gy[i], set.gz[i], set.b1_plus_phase[i], set.b1_plus_gain[i]});
      if (set.motion.flows())
        isochromats_.back().v = {set.motion.vx[i], set.motion.vy[i], set.motion.vz[i]};
    }
    for (std::size_t i = 0; i < n; ++i) {
      m_.push_back({set.mx[i], set.my[i], set.mz[i]});
      // No magnetisation and none to recover to (the fillers): M stays 0 through every
      // rotation and relaxation, so the long trains need not play it.
      if (set.m0[i] == 0 && set.mx[i] == 0 && set.my[i] == 0 && set.mz[i] == 0)
        continue;
      live_.push_back(i);
    }
    result_.signals.resize(set.b1_minus.size());
    for (const ReceiveChannel &c : set.b1_minus) {
      receive_gain_.emplace_back(c.gain.begin(), c.gain.end());
      receive_phase_.emplace_back(c.phase.begin(), c.phase.end());
    }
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

  // The phase of isochromat j over [a, b] from the state time, still or moving.
  double interval_phase(std::size_t j, double a, double b) const {
    if (!moving_)
      return isochromats_[j].phase_of(gradients_.moment(a, b), b - a);
    return isochromats_[j].phase_of(body_.nodes(a, b), state_time_, b - a);
  }

  // Flowing isochromats move on from the state time to t; one that left the box re-enters at
  // the opposite face, at equilibrium.
  void move_to(double t) {
    const double dt = t - state_time_;
    const MotionBox &box = set_.motion.box;
    for (const std::size_t j : live_) {
      Isochromat &iso = isochromats_[j];
      double *p[3] = {&iso.gx, &iso.gy, &iso.gz};
      bool entered = false;
      for (int a = 0; a < 3; ++a) {
        if (iso.v[a] == 0)
          continue;
        *p[a] += iso.v[a] * dt;
        const double offset = *p[a] - box.low[a];
        const double wrapped = offset - box.size[a] * std::floor(offset / box.size[a]);
        entered = entered || wrapped != offset;
        *p[a] = box.low[a] + wrapped;
      }
      if (entered)
        m_[j] = {0, 0, iso.m0};
    }
  }

  // Where isochromat j is at t, in the scanner's frame.
  Vec3 lab(std::size_t j, double t) const {
    const Isochromat &iso = isochromats_[j];
    return body_.lab({iso.gx, iso.gy, iso.gz}, iso.v, state_time_, t);
  }

  // The transmit field, or the receive fields, that stay with the scanner where every
  // isochromat is at t (the centre of the pulse or window that reads them).
  // As the engine's model has it, a rigid body's fields are sampled anew only once it may have
  // moved by the resampling distance (the translation's change plus the angles' changes at the
  // phantom's reach); flowing isochromats every time.
  void sample_fields(bool transmit, double t) {
    const ScannerFields *fields = set_.motion.scanner.get();
    if (fields == nullptr)
      return;
    const auto pose = body_.pose_at(t);
    std::optional<std::pair<Vec3, Vec3>> &last = transmit ? transmit_pose_ : receive_pose_;
    if (last && !set_.motion.flows()) {
      double moved = 0;
      for (int a = 0; a < 3; ++a)
        moved += std::abs(pose.first[a] - last->first[a]) +
                 fields->reach() * std::abs(pose.second[a] - last->second[a]);
      if (moved < fields->resample_distance())
        return;
    }
    last = pose;
    for (std::size_t j = 0; j < isochromats_.size(); ++j) {
      if (set_.m0[j] == 0)
        continue;
      if (transmit && fields->transmit) {
        const auto [gain, phase] = field_at(*fields, *fields->transmit, lab(j, t));
        isochromats_[j].tx_gain = gain * 2e-6 * 3.141592653589793 * 42.577478518;
        isochromats_[j].tx_phase = phase;
      }
      for (std::size_t c = 0; !transmit && c < fields->receive.size(); ++c)
        if (fields->receive[c])
          std::tie(receive_gain_[c][j], receive_phase_[c][j]) =
              field_at(*fields, *fields->receive[c], lab(j, t));
    }
  }

  void pulse(const RFEvent &e) {
    if (busy(e.time))
      return;
    const std::size_t n = e.samples.size();
    if (n > 0)
      sample_fields(true, e.time + 0.5 * static_cast<double>(n) * e.pitch);
    const double free_time = e.time - state_time_;
    const std::vector<ReferenceBody::Node> free_nodes =
        moving_ ? body_.nodes(state_time_, e.time) : std::vector<ReferenceBody::Node>{};
    const Vec3 free = gradients_.moment(state_time_, e.time);
    for (const std::size_t j : live_) {
      const double phase = moving_ ? isochromats_[j].phase_of(free_nodes, state_time_, free_time)
                                   : isochromats_[j].phase_of(free, free_time);
      precess(m_[j], phase);
      relax(m_[j], isochromats_[j], relaxation(isochromats_[j], free_time));
    }
    std::vector<Relaxation> per_sample; // the same for every sample of the pulse
    for (const Isochromat &iso : isochromats_)
      per_sample.push_back(relaxation(iso, e.pitch));
    for (std::size_t i = 0; i < n; ++i) {
      const double a = static_cast<double>(i) * e.pitch + e.time;
      const double b = static_cast<double>(i + 1) * e.pitch + e.time;
      const Vec3 k = gradients_.moment(a, b);
      const std::vector<ReferenceBody::Node> nodes =
          moving_ ? body_.nodes(a, b) : std::vector<ReferenceBody::Node>{};
      for (const std::size_t j : live_) {
        const Isochromat &iso = isochromats_[j];
        const double w1 = std::abs(e.samples[i]) * e.pitch * iso.tx_gain;
        const double phi = std::arg(e.samples[i]) + iso.tx_phase;
        const double wz =
            moving_ ? iso.phase_of(nodes, state_time_, e.pitch) : iso.phase_of(k, e.pitch);
        const Vec3 w{w1 * std::cos(phi), w1 * std::sin(phi), wz};
        const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (angle > 0)
          m_[j] = rotate(m_[j], {w[0] / angle, w[1] / angle, w[2] / angle}, angle);
        relax(m_[j], iso, per_sample[j]);
      }
    }
    const double end = static_cast<double>(n) * e.pitch + e.time;
    if (set_.motion.flows())
      move_to(end);
    state_time_ = end;
    busy_until_ = state_time_;
  }

  void acquire(const ADEvent &e) {
    if (busy(e.time))
      return;
    constexpr double two_pi_per_thousand = 2 * 3.141592653589793 / 1000;
    if (e.points > 0)
      sample_fields(false, e.time + 0.5 * (e.points - 1) * e.pitch);
    // A moving body's phases, summed interval by interval from the state time.
    std::vector<double> phases(isochromats_.size(), 0.0);
    double last = state_time_;
    for (int k = 0; k < e.points; ++k) {
      const double t = static_cast<double>(k) * e.pitch + e.time;
      const Vec3 moment = gradients_.moment(state_time_, t);
      const double dt = t - state_time_;
      if (moving_) {
        const std::vector<ReferenceBody::Node> nodes = body_.nodes(last, t);
        for (std::size_t j = 0; j < isochromats_.size(); ++j)
          phases[j] += isochromats_[j].phase_of(nodes, state_time_, t - last);
        last = t;
      }
      const std::complex<double> demodulation =
          std::polar(e.factor, k * two_pi_per_thousand * e.pitch * e.frequency - e.phase);
      for (std::size_t c = 0; c < set_.b1_minus.size(); ++c) {
        std::complex<double> sum = 0;
        for (std::size_t j = 0; j < isochromats_.size(); ++j) {
          const Isochromat &iso = isochromats_[j];
          const double phase =
              (moving_ ? phases[j] : iso.phase_of(moment, dt)) + receive_phase_[c][j];
          sum += receive_gain_[c][j] * std::exp(iso.r2 * dt) *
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
  ReferenceGradients gradients_;
  ReferenceBody body_;
  bool moving_;
  std::vector<std::vector<double>> receive_gain_, receive_phase_; // per channel, per isochromat
  std::optional<std::pair<Vec3, Vec3>> transmit_pose_, receive_pose_;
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
