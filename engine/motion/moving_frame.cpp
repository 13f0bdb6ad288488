#include "motion/moving_frame.hpp"

#include "common/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vortiq {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Rotation per quadrature step (see the header for the error this gives).
constexpr double radians_per_step = 0.1;

// Three-point Gauss-Legendre nodes and weights on [-1, 1].
const double gauss_nodes[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
const double gauss_weights[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};

Moment transposed_times(const Matrix3 &r, const Moment &g) {
  Moment out{0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i] += r[j][i] * g[j];
  return out;
}

double dot(const Moment &a, const Vector3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool still(const MotionPiece &m) {
  return m.angular_rate[0] == 0 && m.angular_rate[1] == 0 && m.angular_rate[2] == 0;
}

} // namespace

double radians_per_moment_mm() { return 2e-6 * pi * gyromagnetic_ratio; }

FrameIntegrals &operator+=(FrameIntegrals &sum, const FrameIntegrals &add) {
  for (int a = 0; a < 3; ++a) {
    sum.moment[a] += add.moment[a];
    sum.first_moment[a] += add.first_moment[a];
  }
  sum.common += add.common;
  return sum;
}

MovingFrame::MovingFrame(const CompiledSequence &sequence, std::shared_ptr<const RigidMotion> path)
    : corners_(axis_corners(sequence)), path_(std::move(path)) {}

MovingFrame::GradientPiece MovingFrame::gradient_piece(double t) const {
  const auto starts_after = [&](std::size_t j) { return t < corners_[j].time; };
  if (corners_.empty() || starts_after(0))
    return {-infinity,
            corners_.empty() ? infinity : corners_[0].time,
            {0.0, 0.0, 0.0},
            {0.0, 0.0, 0.0}};
  std::size_t j = hint_;
  if (j >= corners_.size() || starts_after(j) || (j + 1 < corners_.size() && !starts_after(j + 1)))
    j = static_cast<std::size_t>(
            std::upper_bound(corners_.begin(), corners_.end(), t,
                             [](double x, const AxisCorner &c) { return x < c.time; }) -
            corners_.begin()) -
        1;
  hint_ = j;
  const AxisCorner &a = corners_[j];
  if (j + 1 == corners_.size())
    return {a.time, infinity, a.right, {0.0, 0.0, 0.0}};
  const AxisCorner &b = corners_[j + 1];
  GradientPiece p{a.time, b.time, a.right, {0.0, 0.0, 0.0}};
  for (int k = 0; k < 3; ++k)
    p.slope[k] = (b.left[k] - a.right[k]) / (b.time - a.time);
  return p;
}

MotionPiece MovingFrame::motion_piece(double t) const {
  if (path_)
    return path_->piece(t);
  MotionPiece still_body;
  still_body.begin = -infinity;
  still_body.end = infinity;
  return still_body;
}

void MovingFrame::add_piece(double a, double b, double reference, const GradientPiece &g,
                            const MotionPiece &m, FrameIntegrals &sum) const {
  const auto gradient = [&](double t) {
    // The leading piece before the first corner is 0 and has no finite start.
    const double dt = std::isfinite(g.begin) ? t - g.begin : 0.0;
    return Moment{g.value[0] + g.slope[0] * dt, g.value[1] + g.slope[1] * dt,
                  g.value[2] + g.slope[2] * dt};
  };
  const double h = b - a;
  if (still(m)) {
    // R constant: closed forms, exact for the linear gradient and translation.
    const Moment ga = gradient(a), gb = gradient(b);
    const double mid = 0.5 * (a + b);
    const Moment gm{0.5 * (ga[0] + gb[0]), 0.5 * (ga[1] + gb[1]), 0.5 * (ga[2] + gb[2])};
    Moment area, first;
    for (int k = 0; k < 3; ++k) {
      area[k] = h * gm[k];
      first[k] = area[k] * (mid - reference) + (gb[k] - ga[k]) * h * h / 12.0;
    }
    if (path_) {
      const Matrix3 r = rotation_matrix(m.at(a).rotation);
      area = transposed_times(r, area);
      first = transposed_times(r, first);
      if (path_->translates())
        sum.common += h / 6.0 *
                      (dot(ga, m.at(a).translation) + 4.0 * dot(gm, m.at(mid).translation) +
                       dot(gb, m.at(b).translation));
    }
    for (int k = 0; k < 3; ++k) {
      sum.moment[k] += area[k];
      sum.first_moment[k] += first[k];
    }
    return;
  }
  const double rate =
      std::abs(m.angular_rate[0]) + std::abs(m.angular_rate[1]) + std::abs(m.angular_rate[2]);
  // The turn over the stretch, at most the piece's own: a piece that rounding made shorter than
  // the step past it (rows 1e-46 us apart) turns by its rows' change, not by its rate times the
  // step, which would ask for endless sub-steps.
  const double turning = std::min(h, std::max(m.end - m.begin, 0.0));
  const double steps = std::max(1.0, std::ceil(rate * turning / radians_per_step));
  const double step = h / steps;
  for (double s = 0; s < steps; ++s) {
    const double centre = a + (s + 0.5) * step;
    for (int q = 0; q < 3; ++q) {
      const double t = centre + 0.5 * step * gauss_nodes[q];
      const double w = 0.5 * step * gauss_weights[q];
      const MotionRow pose = m.at(t);
      const Moment g = gradient(t);
      const Moment body = transposed_times(rotation_matrix(pose.rotation), g);
      for (int k = 0; k < 3; ++k) {
        sum.moment[k] += w * body[k];
        sum.first_moment[k] += w * body[k] * (t - reference);
      }
      sum.common += w * dot(g, pose.translation);
    }
  }
}

FrameIntegrals MovingFrame::integrate(double from, double to, double reference) const {
  FrameIntegrals sum;
  const bool backwards = to < from;
  double t = backwards ? to : from;
  const double end = backwards ? from : to;
  while (t < end) {
    const GradientPiece g = gradient_piece(t);
    const MotionPiece m = motion_piece(t);
    double next = std::min({end, g.end, m.end});
    if (!(next > t)) // a piece end that rounding put at t: step past it
      next = std::nextafter(t, infinity);
    add_piece(t, next, reference, g, m, sum);
    t = next;
  }
  sum.common *= radians_per_moment_mm();
  if (backwards) {
    for (int k = 0; k < 3; ++k) {
      sum.moment[k] = -sum.moment[k];
      sum.first_moment[k] = -sum.first_moment[k];
    }
    sum.common = -sum.common;
  }
  return sum;
}

Moment MovingFrame::body_gradient(double t) const {
  const GradientPiece g = gradient_piece(t);
  const double dt = std::isfinite(g.begin) ? t - g.begin : 0.0;
  const Moment lab{g.value[0] + g.slope[0] * dt, g.value[1] + g.slope[1] * dt,
                   g.value[2] + g.slope[2] * dt};
  return path_ ? transposed_times(rotation_matrix(path_->at(t).rotation), lab) : lab;
}

bool MovingFrame::turns(double from, double to) const {
  if (!path_ || !path_->rotates())
    return false;
  const Vector3 first = path_->at(from).rotation;
  for (double t = from; t < to;) {
    const MotionPiece m = path_->piece(t);
    if (!still(m) || m.start.rotation != first)
      return true;
    t = m.end;
  }
  return false;
}

} // namespace vortiq
