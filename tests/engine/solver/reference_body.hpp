#pragma once
// The reference's moving body: its own reading of a rigid path's rows (linear between rows,
// held before the first and after the last, repeated with the period), its own rotation (the
// three elementary rotations multiplied in turn), and the phase gamma times the integral of
// G(t) . r(t) of a moving point, integrated in the scanner's frame by five-point Gauss-Legendre
// quadrature between every corner of the gradients and of the path. Nothing of the engine's
// body-frame transform is used: this checks it.

#include "motion/rigid_motion.hpp"
#include "reference_gradients.hpp"

#include <memory>
#include <vector>

namespace vortiq::testing {

using Mat3 = std::array<Vec3, 3>;

class ReferenceBody {
public:
  // Quadrature nodes of one interval: time, weight, and there the gradient, rotation and
  // translation (in the units of the gradient maps: gamma times millimetres).
  struct Node {
    double t, w;
    Vec3 g, d;
    Mat3 r;
  };

  // `path` may be null: a body that stands still, whose points may still flow.
  ReferenceBody(std::shared_ptr<const RigidMotion> path, const ReferenceGradients &gradients);
  std::vector<Node> nodes(double a, double b) const;
  // The phase over `nodes` of a point at p (body frame) at time ts moving at v.
  static double phase(const std::vector<Node> &nodes, const Vec3 &p, const Vec3 &v, double ts);
  // Where that point is at time t in the scanner's frame, in the units of the gradient maps.
  Vec3 lab(const Vec3 &p, const Vec3 &v, double ts, double t) const;
  // The path's translation (mm) and angles at t, read from its rows.
  std::pair<Vec3, Vec3> pose_at(double t) const;

private:
  void pose(double t, Mat3 &r, Vec3 &d) const;
  std::vector<double> path_corners(double a, double b) const;

  std::shared_ptr<const RigidMotion> path_;
  const ReferenceGradients &gradients_;
  double rate_ = 0; // the largest angular speed of the path, radians per microsecond
};

} // namespace vortiq::testing
