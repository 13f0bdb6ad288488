#pragma once
// The gradients as a moving body sees them. The kernels give every isochromat the phase
// gx Mx + gy My + gz Mz from its position (the gradient maps, gamma times millimetres) and the
// gradient moment M; a body that moves is handled here, on the timeline walker's side, once per
// interval for all isochromats, instead of per isochromat and step.
//
// Why a rigid motion needs no per-isochromat work. A point r0 of the body (relative to the
// centre of the field of view c) is at r(t) = R(t) (r0 - c) + c + d(t) at time t. Its phase
// over [a, b] is gamma times the integral of G(t) . r(t). Since G . (R x) = (R^T G) . x for any
// rotation R (R^T = R^-1, and the dot product is invariant: (R^T G) . x = G^T R x),
//   G . r = (R^T G) . (r0 - c) + G . (c + d),
// so the integral is
//   [integral of R^T G] . (r0 - c)  +  integral of G . (c + d).
// The first bracket is a moment like any other, only of the gradient turned into the body's
// frame; the second term is the same for every isochromat: a phase common to the whole body.
// The engine puts c at the origin of the gradient maps (their position 0, the isocentre), so
// the kernels keep their form, with the body-frame moment in place of M, and add the common
// phase. An isochromat that also flows, r0 = p + v (t - t_ref) in the body's frame, adds
// v . [integral of R^T G (t - t_ref)]: the first moment, which the kernels multiply by the
// velocity maps.
//
// Exactness. The gradients are piecewise linear and so is the path (translation and angles
// linear between its rows): every integral is taken piece by piece between the corners of both.
// Without rotation R is constant on a piece and the integrands are polynomials of degree 2 at
// most, integrated in closed form. A rotation that changes during a piece makes R^T G a product
// of sines and cosines of linear functions of time, which is integrated by three-point
// Gauss-Legendre quadrature on sub-steps over which R turns by at most 0.1 rad. The rule's error
// on a step of length h is h^7 / 2016000 times the sixth derivative of the integrand; with
// |d^k R / dt^k| <= W^k (W the sum of the three angular rates) and a linear G, that is at most
// (Wh)^6 / 2016000 x |G| h + 6 (Wh)^5 / 2016000 x |G'| h^2, so relative to the moment |G| h of
// the step (|G'| h <= 2 |G|) below 6e-6 (Wh)^5 = 6e-11 at Wh = 0.1: far below the float32
// rounding (6e-8) of what the kernels take.

#include "motion/rigid_motion.hpp"
#include "timeline/compiled_sequence.hpp"
#include "timeline/gradient_waveform.hpp"

#include <memory>
#include <vector>

namespace vortiq {

// Radians per (mT/m x mm x us): the phase of one millimetre in one unit of gradient moment.
double radians_per_moment_mm();

// What a moving body adds to the moments of one interval.
struct FrameIntegrals {
  Moment moment{0.0, 0.0, 0.0};       // integral of R^T G: the moment in the body's frame
  Moment first_moment{0.0, 0.0, 0.0}; // integral of R^T G (t - reference), mT/m x us^2
  double common = 0;                  // gamma times the integral of G . d: radians
};
FrameIntegrals &operator+=(FrameIntegrals &sum, const FrameIntegrals &add);

class MovingFrame {
public:
  // The sequence's gradients (every channel weighted by its axis factors) and the body's rigid
  // path; no path: the body stands still and only the first moments are of use (flow).
  MovingFrame(const CompiledSequence &sequence, std::shared_ptr<const RigidMotion> path);

  // The integrals over [from, to], first moments about `reference`. An interval that runs
  // backwards (to < from) gives the negated integrals.
  FrameIntegrals integrate(double from, double to, double reference) const;
  // The gradient in the body's frame just after t (mT/m).
  Moment body_gradient(double t) const;
  // Whether the body turns anywhere in (from, to).
  bool turns(double from, double to) const;
  // Whether a translation makes a common phase anywhere.
  bool translates() const { return path_ && path_->translates(); }
  // The body's pose at t (the identity for a body without a path).
  MotionRow pose(double t) const { return path_ ? path_->at(t) : MotionRow{t, {}, {}}; }

private:
  // The lab gradient on the piece of corners that holds t: its value and slope at t.
  struct GradientPiece {
    double begin, end;
    Moment value, slope; // at begin
  };
  GradientPiece gradient_piece(double t) const;
  MotionPiece motion_piece(double t) const;
  void add_piece(double a, double b, double reference, const GradientPiece &g, const MotionPiece &m,
                 FrameIntegrals &sum) const;

  std::vector<AxisCorner> corners_;
  std::shared_ptr<const RigidMotion> path_;
  mutable std::size_t hint_ = 0; // the corner of the last piece looked up (times mostly rise)
};

} // namespace vortiq
