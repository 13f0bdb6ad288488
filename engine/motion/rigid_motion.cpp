#include "motion/rigid_motion.hpp"

#include "common/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace vortiq {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// A time of the table as its files give it, in milliseconds.
std::string ms_text(double us) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << us / 1000.0 << " ms";
  return text.str();
}

std::string number_text(double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return text.str();
}

// The first value of a row that is not finite, named as the files' columns are.
std::optional<std::string> unfinite_value(const MotionRow &row) {
  static const char *const translation[] = {"translation x", "translation y", "translation z"};
  static const char *const rotation[] = {"rotation about x", "rotation about y",
                                         "rotation about z"};
  if (!std::isfinite(row.time))
    return "the time is not finite (" + number_text(row.time) + ")";
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(row.translation[a]))
      return std::string("the ") + translation[a] + " is not finite (" +
             number_text(row.translation[a]) + ")";
    if (!std::isfinite(row.rotation[a]))
      return std::string("the ") + rotation[a] + " is not finite (" + number_text(row.rotation[a]) +
             ")";
  }
  return std::nullopt;
}

} // namespace

Matrix3 rotation_matrix(const Vector3 &angles) {
  const double cx = std::cos(angles[0]), sx = std::sin(angles[0]);
  const double cy = std::cos(angles[1]), sy = std::sin(angles[1]);
  const double cz = std::cos(angles[2]), sz = std::sin(angles[2]);
  // Rz Ry Rx, multiplied out.
  return {{{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
           {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
           {-sy, cy * sx, cy * cx}}};
}

MotionRow MotionPiece::at(double t) const {
  MotionRow pose = start;
  pose.time = t;
  const double dt = t - start.time;
  for (int a = 0; a < 3; ++a) {
    pose.translation[a] += velocity[a] * dt;
    pose.rotation[a] += angular_rate[a] * dt;
  }
  return pose;
}

std::optional<MotionProblem> motion_problem(const std::vector<MotionRow> &rows,
                                            std::optional<double> period) {
  if (rows.empty())
    return MotionProblem{std::nullopt, "it holds no rows"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (const auto value = unfinite_value(rows[i]))
      return MotionProblem{i, *value};
    if (i > 0 && !(rows[i].time > rows[i - 1].time))
      return MotionProblem{i, "time " + ms_text(rows[i].time) +
                                  (rows[i].time == rows[i - 1].time ? " repeats" : " comes after") +
                                  " the previous row's " + ms_text(rows[i - 1].time) +
                                  ": times must increase"};
    // The solver's integrals take a sub-step per 0.1 rad of turn: a change of many turns between
    // two rows describes no motion of a body in a scanner, and a huge one would make them endless.
    if (i > 0) {
      double turn = 0;
      for (int a = 0; a < 3; ++a)
        turn += std::abs(rows[i].rotation[a] - rows[i - 1].rotation[a]);
      if (!(turn <= max_turn_between_rows))
        return MotionProblem{
            i, "the rotation changes by " + number_text(turn * 180.0 / pi) +
                   " degrees from the previous row: more than 1000 turns (give rows in between)"};
    }
  }
  if (!period)
    return std::nullopt;
  if (!(std::isfinite(*period) && *period > 0))
    return MotionProblem{std::nullopt, "the period " + number_text(*period / 1000.0) +
                                           " ms is not a positive finite time"};
  // Every period is a stretch of its own for the solver's integrals: a shorter one would make
  // them endless without describing any motion a scan could see.
  if (*period < min_period)
    return MotionProblem{std::nullopt, "the period " + number_text(*period / 1000.0) +
                                           " ms is shorter than " + ms_text(min_period)};
  if (rows.front().time < 0)
    return MotionProblem{0, "time " + ms_text(rows.front().time) +
                                " lies before 0: a periodic table covers one period from 0"};
  if (rows.back().time > *period)
    return MotionProblem{rows.size() - 1, "time " + ms_text(rows.back().time) +
                                              " lies beyond the period of " + ms_text(*period) +
                                              ": the period is shorter than the table"};
  return std::nullopt;
}

RigidMotion::RigidMotion(std::vector<MotionRow> rows, std::optional<double> period)
    : rows_(std::move(rows)), period_(period) {
  if (const auto problem = motion_problem(rows_, period_))
    throw std::invalid_argument(
        (problem->row ? "row " + std::to_string(*problem->row + 1) + ": " : std::string()) +
        problem->text + ".");
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    double rate = 0;
    for (int a = 0; a < 3; ++a) {
      rotates_ = rotates_ || rows_[i].rotation[a] != 0;
      translates_ = translates_ || rows_[i].translation[a] != 0;
      if (i > 0)
        rate += std::abs(rows_[i].rotation[a] - rows_[i - 1].rotation[a]) /
                (rows_[i].time - rows_[i - 1].time);
    }
    max_angular_rate_ = std::max(max_angular_rate_, rate);
  }
}

MotionPiece RigidMotion::piece(double t) const {
  double base = 0; // the start of t's period
  double local = t;
  if (period_) {
    base = *period_ * std::floor(t / *period_);
    local = std::clamp(t - base, 0.0, std::nextafter(*period_, 0.0));
  }
  const auto after = std::upper_bound(rows_.begin(), rows_.end(), local,
                                      [](double x, const MotionRow &r) { return x < r.time; });
  MotionPiece p;
  if (after == rows_.begin()) { // before the first row: held at it
    p.begin = period_ ? base : -infinity;
    p.end = base + rows_.front().time;
    p.start = rows_.front();
    p.start.time = p.end;
    return p;
  }
  const MotionRow &a = *(after - 1);
  p.begin = base + a.time;
  p.start = a;
  p.start.time = p.begin;
  if (after == rows_.end()) { // after the last row: held until the period ends
    p.end = period_ ? base + *period_ : infinity;
    return p;
  }
  const MotionRow &b = *after;
  p.end = base + b.time;
  const double span = b.time - a.time;
  for (int k = 0; k < 3; ++k) {
    p.velocity[k] = (b.translation[k] - a.translation[k]) / span;
    p.angular_rate[k] = (b.rotation[k] - a.rotation[k]) / span;
  }
  return p;
}

MotionRow RigidMotion::at(double t) const { return piece(t).at(t); }

} // namespace vortiq
