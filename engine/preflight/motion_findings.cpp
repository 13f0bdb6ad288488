// The phantom's motion in the preflight report: its rigid-motion table, read whole as a run
// reads it (a table that would stop the run is a problem here, with the run's message), and its
// flow, each against the sequence's span.
#include "preflight/sections.hpp"

#include "common/physical_constants.hpp"
#include "motion/rigid_motion.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace vortiq::preflight {
namespace {

// The angle of the rotation R, degrees: from its trace, 1 + 2 cos(angle).
double rotation_degrees(const Vector3 &angles) {
  const Matrix3 r = rotation_matrix(angles);
  const double c = std::clamp((r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(c) * 180.0 / pi;
}

std::string table_text(const RigidMotion &path, const std::optional<Span> &span) {
  const auto &rows = path.rows();
  double shift = 0, turn = 0;
  for (const MotionRow &row : rows) {
    shift = std::max(shift, std::hypot(row.translation[0], row.translation[1], row.translation[2]));
    turn = std::max(turn, rotation_degrees(row.rotation));
  }
  std::string text = count_text(rows.size()) + (rows.size() == 1 ? " row" : " rows") + " from " +
                     duration_text(rows.front().time * 1e-6) + " to " +
                     duration_text(rows.back().time * 1e-6) + ", translation up to " +
                     number_text(shift, 3) + " mm, rotation up to " + number_text(turn, 3) +
                     " degrees about the centre";
  if (path.period())
    return text + "; repeated every " + duration_text(*path.period() * 1e-6);
  if (span && span->last > rows.back().time)
    text +=
        "; held after its last row (the sequence runs to " + duration_text(span->last * 1e-6) + ")";
  return text;
}

std::string flow_text(const PhantomFacts &phantom, const std::optional<Span> &span) {
  std::string text;
  double fastest = 0;
  for (int a = 0; a < 3; ++a) {
    if (!phantom.speeds[static_cast<std::size_t>(a)])
      continue;
    const double speed = *phantom.speeds[static_cast<std::size_t>(a)];
    fastest = std::max(fastest, speed);
    text += (text.empty() ? "" : ", ") + std::string(1, "xyz"[a]) + " up to " +
            number_text(speed, 3) + " mm/s";
  }
  text += "; isochromats that leave the field of view re-enter at the opposite face at "
          "equilibrium";
  if (span)
    text += "; over the sequence's " + duration_text((span->last - span->first) * 1e-6) +
            " the fastest moves " + number_text(fastest * (span->last - span->first) * 1e-6, 3) +
            " mm";
  return text;
}

} // namespace

void check_motion(const PreflightInput &input, const PhantomFacts &phantom, Findings &findings) {
  std::optional<Span> span;
  if (input.sequence != nullptr)
    span = timeline_span(*input.sequence);
  std::shared_ptr<const RigidMotion> path;
  try {
    path = input.maps.rigid_motion();
  } catch (const std::exception &e) {
    findings.problem("motion", one_line(e.what()));
  }
  if (path) {
    const std::string name =
        input.maps_are_files ? "\"" + input.phantom.motion.fileName + "\": " : "";
    findings.fact("motion", name + table_text(*path, span));
  }
  if (phantom.flows)
    findings.fact("flow", flow_text(phantom, span));
}

} // namespace vortiq::preflight
