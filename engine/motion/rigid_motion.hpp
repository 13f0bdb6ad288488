#pragma once
// The rigid motion of a phantom: a table of poses (translation and rotation about the field of
// view's centre) over time, linear between its rows, held before the first and after the last,
// and repeated with a period when one is given. Times are microseconds, translations
// millimetres, angles radians; the files and the Python package give milliseconds and degrees.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vortiq {

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<Vector3, 3>; // rows

// Where the body is at one time: translated by `translation` after a rotation by the angles
// `rotation` about the x, y and z axes through the centre, applied in that order (x first), so
// that a point r0 of the phantom (relative to the centre) is at R r0 + translation with
// R = Rz Ry Rx, each right-handed.
struct MotionRow {
  double time = 0;       // microseconds
  Vector3 translation{}; // millimetres
  Vector3 rotation{};    // radians
};

// The rotation matrix Rz(a[2]) Ry(a[1]) Rx(a[0]).
Matrix3 rotation_matrix(const Vector3 &angles);

// One stretch of the path over which the pose is linear in time: [begin, end) with the pose at
// `begin` (the limit from the right) and its rate of change per microsecond.
struct MotionPiece {
  double begin = 0, end = 0; // end may be +infinity
  MotionRow start;           // start.time == begin
  Vector3 velocity{};        // mm per microsecond
  Vector3 angular_rate{};    // radians per microsecond, per angle
  MotionRow at(double t) const;
};

// What makes a table unusable: the row (by index) and a sentence, or the table as a whole
// (`row` empty).
struct MotionProblem {
  std::optional<std::size_t> row;
  std::string text;
};

// The shortest period, microseconds.
inline constexpr double min_period = 1.0;

// The largest change of rotation between two rows (the sum over the axes), radians: a
// thousand turns.
inline constexpr double max_turn_between_rows = 1000.0 * 2.0 * 3.141592653589793;

// The first reason the rows and period cannot describe a motion: no row, a value that is not
// finite, times that do not increase, a rotation that changes by more than max_turn_between_rows
// between two rows, a period that is not a positive finite time, is shorter
// than min_period or than the table, a periodic table that starts before time 0. None: the
// table is usable.
std::optional<MotionProblem> motion_problem(const std::vector<MotionRow> &rows,
                                            std::optional<double> period);

class RigidMotion {
public:
  // Throws std::invalid_argument ("row 3: ..." or the table's problem) for rows that
  // motion_problem refuses.
  RigidMotion(std::vector<MotionRow> rows, std::optional<double> period);

  const std::vector<MotionRow> &rows() const { return rows_; }
  const std::optional<double> &period() const { return period_; }

  // The pose at time t (within a period: t modulo the period; at a row's time: that row).
  MotionRow at(double t) const;
  // The linear stretch that holds t.
  MotionPiece piece(double t) const;

  bool rotates() const { return rotates_; }
  bool translates() const { return translates_; }
  // The largest sum of the three angular rates over the pieces, radians per microsecond: a
  // bound on how fast R turns (|dR/dt| <= this).
  double max_angular_rate() const { return max_angular_rate_; }

private:
  std::vector<MotionRow> rows_;
  std::optional<double> period_;
  bool rotates_ = false, translates_ = false;
  double max_angular_rate_ = 0;
};

} // namespace vortiq
