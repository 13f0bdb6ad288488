#include "reference_body.hpp"

#include "common/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vortiq::testing {

namespace {

Mat3 multiply(const Mat3 &a, const Mat3 &b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        c[i][j] += a[i][k] * b[k][j];
  return c;
}

// The right-handed rotation by `angle` about axis `a` (0 = x, 1 = y, 2 = z).
Mat3 elementary(int a, double angle) {
  const int u = (a + 1) % 3, v = (a + 2) % 3;
  Mat3 r{};
  r[a][a] = 1;
  r[u][u] = r[v][v] = std::cos(angle);
  r[v][u] = std::sin(angle);
  r[u][v] = -std::sin(angle);
  return r;
}

// Five-point Gauss-Legendre on [-1, 1].
constexpr double nodes5[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                              0.9061798459386640};
constexpr double weights5[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                0.4786286704993665, 0.2369268850561891};
// Rotation per quadrature step: five points are exact to degree 9, so on steps of 0.02 rad the
// rotation's error is far below 1e-15 of the phase.
constexpr double radians_per_step = 0.02;

} // namespace

ReferenceBody::ReferenceBody(std::shared_ptr<const RigidMotion> path,
                             const ReferenceGradients &gradients)
    : path_(std::move(path)), gradients_(gradients) {
  if (!path_)
    return;
  const auto &rows = path_->rows();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    double sum = 0;
    for (int a = 0; a < 3; ++a)
      sum += std::abs(rows[i].rotation[a] - rows[i - 1].rotation[a]);
    rate_ = std::max(rate_, sum / (rows[i].time - rows[i - 1].time));
  }
}

void ReferenceBody::pose(double t, Mat3 &r, Vec3 &d) const {
  const auto [mm, angles] = pose_at(t);
  for (int k = 0; k < 3; ++k)
    d[k] = mm[k] * 2e-6 * pi * gyromagnetic_ratio;
  r = multiply(elementary(2, angles[2]),
               multiply(elementary(1, angles[1]), elementary(0, angles[0])));
}

std::vector<double> ReferenceBody::path_corners(double a, double b) const {
  std::vector<double> out;
  if (!path_)
    return out;
  const auto add = [&](double t) {
    if (t > a && t < b)
      out.push_back(t);
  };
  if (!path_->period()) {
    for (const MotionRow &row : path_->rows())
      add(row.time);
    return out;
  }
  const double period = *path_->period();
  for (double k = std::floor(a / period); k * period < b; ++k) {
    for (const MotionRow &row : path_->rows())
      add(k * period + row.time);
    add((k + 1) * period);
  }
  return out;
}

std::vector<ReferenceBody::Node> ReferenceBody::nodes(double a, double b) const {
  std::vector<double> cuts = gradients_.corners(a, b);
  const std::vector<double> more = path_corners(a, b);
  cuts.insert(cuts.end(), more.begin(), more.end());
  cuts.push_back(a);
  cuts.push_back(b);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Node> out;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const double h = cuts[c + 1] - cuts[c];
    const int steps = std::max(1, static_cast<int>(std::ceil(rate_ * h / radians_per_step)));
    for (int s = 0; s < steps; ++s) {
      const double centre = cuts[c] + (s + 0.5) * h / steps;
      for (int q = 0; q < 5; ++q) {
        Node n;
        n.t = centre + 0.5 * h / steps * nodes5[q];
        n.w = 0.5 * h / steps * weights5[q];
        n.g = gradients_.at(n.t);
        pose(n.t, n.r, n.d);
        out.push_back(n);
      }
    }
  }
  return out;
}

std::pair<Vec3, Vec3> ReferenceBody::pose_at(double t) const {
  Vec3 d{0, 0, 0}, angles{0, 0, 0};
  if (!path_)
    return {d, angles};
  const auto &rows = path_->rows();
  if (path_->period())
    t -= *path_->period() * std::floor(t / *path_->period());
  std::size_t i = 0;
  while (i + 1 < rows.size() && rows[i + 1].time <= t)
    ++i;
  const bool between = t > rows[i].time && i + 1 < rows.size();
  const double f = between ? (t - rows[i].time) / (rows[i + 1].time - rows[i].time) : 0.0;
  const MotionRow &a = rows[i], &b = between ? rows[i + 1] : rows[i];
  for (int k = 0; k < 3; ++k) {
    d[k] = a.translation[k] + f * (b.translation[k] - a.translation[k]);
    angles[k] = a.rotation[k] + f * (b.rotation[k] - a.rotation[k]);
  }
  return {d, angles};
}

Vec3 ReferenceBody::lab(const Vec3 &p, const Vec3 &v, double ts, double t) const {
  Mat3 r;
  Vec3 d, out;
  pose(t, r, d);
  for (int i = 0; i < 3; ++i) {
    out[i] = d[i];
    for (int j = 0; j < 3; ++j)
      out[i] += r[i][j] * (p[j] + v[j] * (t - ts));
  }
  return out;
}

double ReferenceBody::phase(const std::vector<Node> &nodes, const Vec3 &p, const Vec3 &v,
                            double ts) {
  double sum = 0;
  for (const Node &n : nodes) {
    double dot = 0;
    for (int i = 0; i < 3; ++i) {
      double lab = n.d[i];
      for (int j = 0; j < 3; ++j)
        lab += n.r[i][j] * (p[j] + v[j] * (n.t - ts));
      dot += n.g[i] * lab;
    }
    sum += n.w * dot;
  }
  return sum;
}

} // namespace vortiq::testing
