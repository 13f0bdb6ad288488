#pragma once
// The reference's gradients: every channel's waveform from its events (a linear ramp from the
// amplitude reached at each event to its value over its rise time, then a plateau), evaluated
// and integrated analytically, independently of the engine's incremental gradient states.

#include "timeline/compiled_sequence.hpp"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace vortiq::testing {

using Vec3 = std::array<double, 3>;

class ReferenceGradients {
public:
  explicit ReferenceGradients(const CompiledSequence &sequence);
  // Moment vector over [a, b], a <= b.
  Vec3 moment(double a, double b) const;
  // The x, y, z gradient at t, within a piece (not at a corner).
  Vec3 at(double t) const;
  // Every time in (a, b) where some channel's waveform bends or jumps, ascending.
  std::vector<double> corners(double a, double b) const;

private:
  class Waveform {
  public:
    void add(double time, double value, double risetime);
    double integral(double a, double b) const;
    double at(double t) const;
    void corners(double a, double b, std::vector<double> &out) const;

  private:
    struct Piece {
      double time, start, ramp_end, target;
      double at(double t) const;
      double integral(double a, double b) const;
    };
    std::size_t first_piece(double a) const;
    std::vector<Piece> pieces_;
  };
  struct Channel {
    Vec3 axis;
    Waveform waveform;
  };
  std::map<std::string, Channel> channels_;
};

} // namespace vortiq::testing
