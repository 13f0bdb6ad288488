#include "intravoxel/intravoxel_sampling.hpp"

#include "common/physical_constants.hpp"
#include "intravoxel/twist_phase_points.hpp"
#include "solver/timeline_walker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace vortiq {

namespace {

// Counts a little above a whole number of samples (2.0000001 turns x 32) are rounding, not a
// need for one more sample.
constexpr double count_tolerance = 1e-6;

// An axis sampled at s per turn of a twist t aliases the coherence a twist of order s has wound
// (s t turns across s t samples) back onto the voxel's own. Along every further axis the
// samples per turn shrink by this ratio, the most irrational one, so that no two axes alias at
// the same order and a coherence one axis's samples cannot dephase the other's do.
constexpr double golden_ratio = 1.618033988749895;

std::int32_t samples_for(double turns, double samples_per_turn) {
  const double wanted = std::ceil(turns * samples_per_turn - count_tolerance);
  return static_cast<std::int32_t>(std::clamp(wanted, 1.0, 2147483647.0));
}

std::int32_t component(const Int3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
std::int32_t &component(Int3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

constexpr char axis_names[3] = {'x', 'y', 'z'};

std::string axes_text(unsigned mask) {
  std::string text;
  for (int a = 0; a < 3; ++a)
    if (mask & (1u << a)) {
      if (!text.empty())
        text += " and ";
      text += axis_names[a];
    }
  return text;
}

// Samples of a phase point set along each twisted axis besides the solved one: the voxel's
// extent for the encoding there (at most half a turn across a voxel). Measured on the head
// phantom through the shared gre.seq at 32 phases per turn: 1 sample 4.6 % NRMSE, 2 1.9 %,
// 4 (at 16 phases, as many points) 2.2 %.
constexpr std::int32_t extent_samples = 2;

// Below a thousandth of a turn a twist is rounding (a balanced axis sums its lobes to 1e-17).
constexpr double negligible_turns = 1e-3;
double shown_turns(double turns) { return turns < negligible_turns ? 0.0 : turns; }

std::string triple_text(const Int3 &v) {
  return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z);
}

// auto_subvoxels at any number of samples per turn (the cap asks for fractions).
Int3 auto_subvoxels_at(const IntravoxelTwist &twist, double samples_per_turn) {
  // Axes by their twist, the largest first (the first of equal ones first).
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return twist.turns[a] > twist.turns[b]; });
  Int3 counts;
  double per_turn = samples_per_turn;
  for (const int a : order) {
    component(counts, a) = samples_for(twist.turns[a], per_turn);
    per_turn /= golden_ratio;
  }
  return counts;
}

} // namespace

std::vector<std::array<double, 3>> rf_period_moments(const CompiledSequence &sequence) {
  std::vector<std::array<double, 3>> periods;
  TimelineWalker walker(sequence);
  bool after_pulse = false;
  const auto &events = sequence.events;
  while (walker.cursor < events.size()) {
    const Event &event = events[walker.cursor++];
    if (const auto *grad = std::get_if<GradEvent>(&event)) {
      walker.apply_gradient_event(*grad);
    } else if (const auto *rf = std::get_if<RFEvent>(&event)) {
      const double duration = static_cast<double>(rf->samples.size()) * rf->pitch;
      if (!rf->samples.empty() && !(rf->pitch >= 0))
        break; // the run fails here
      // A pulse acts at its centre; the events inside it are consumed as its set-up consumes
      // them, so a pulse or window it swallows is skipped here too.
      const double centre = rf->time + 0.5 * duration;
      walker.consume_events_before(centre);
      walker.advance_to(centre);
      if (after_pulse)
        periods.push_back(walker.take_moment());
      walker.reset_moments();
      after_pulse = true;
      walker.consume_events_before(rf->time + duration);
      walker.advance_to(rf->time + duration);
    } else if (const auto *ad = std::get_if<ADEvent>(&event)) {
      if (ad->points < 0 || (ad->points > 1 && !(ad->pitch >= 0)))
        break; // the run fails here
      // A window reads the magnetisation and leaves the moments running; it swallows the events
      // before its last sample.
      if (ad->points > 1)
        walker.consume_events_before(static_cast<double>(ad->points - 1) * ad->pitch + ad->time);
    }
  }
  return periods;
}

IntravoxelTwist intravoxel_twist(const std::vector<std::array<double, 3>> &moments, const Int3 &dim,
                                 const Double3 &fov) {
  const double voxel[3] = {fov.x / dim.x, fov.y / dim.y, fov.z / dim.z};
  IntravoxelTwist twist;
  twist.periods = moments.size();
  std::vector<std::array<double, 3>> periods;
  double largest = 0.0;
  for (const auto &m : moments) {
    std::array<double, 3> t;
    for (int a = 0; a < 3; ++a) {
      t[a] = gyromagnetic_ratio * 1e-6 * m[a] * voxel[a];
      twist.turns[a] = std::max(twist.turns[a], std::abs(t[a]));
    }
    const double size = std::hypot(t[0], t[1], t[2]);
    if (size > largest) {
      largest = size;
      twist.largest = t;
    }
    periods.push_back(t);
  }
  // Along the largest: the part across it below a thousandth of a turn (and of the period's
  // own twist), rounding of the same direction.
  const auto &l = twist.largest;
  for (const auto &t : periods) {
    const double size = std::hypot(t[0], t[1], t[2]);
    const double along = (t[0] * l[0] + t[1] * l[1] + t[2] * l[2]) / largest;
    const double across = std::sqrt(std::max(0.0, size * size - along * along));
    if (size >= negligible_turns && across > negligible_turns * std::max(1.0, size))
      twist.parallel = false;
  }
  return twist;
}

IntravoxelTwist intravoxel_twist(const CompiledSequence &sequence, const Int3 &dim,
                                 const Double3 &fov) {
  return intravoxel_twist(rf_period_moments(sequence), dim, fov);
}

Int3 auto_subvoxels(const IntravoxelTwist &twist, std::int32_t samples_per_turn) {
  return auto_subvoxels_at(twist, samples_per_turn);
}

unsigned undersampled_axes(const IntravoxelTwist &twist, const Int3 &subvoxels,
                           std::int32_t samples_per_turn) {
  const Int3 needed = auto_subvoxels(twist, samples_per_turn);
  unsigned mask = 0;
  for (int a = 0; a < 3; ++a)
    if (component(subvoxels, a) < component(needed, a))
      mask |= 1u << a;
  return mask;
}

Int3 capped_subvoxels(const IntravoxelTwist &twist, std::int32_t samples_per_turn,
                      std::int32_t max_points) {
  const auto count = [](const Int3 &c) { return std::int64_t{c.x} * c.y * c.z; };
  Int3 chosen = auto_subvoxels_at(twist, samples_per_turn);
  if (count(chosen) <= max_points)
    return chosen;
  // The count grows with the samples per turn: the largest that fits, to a thousandth.
  double fits = 0.0, over = samples_per_turn;
  while (over - fits > 1e-3) {
    const double middle = 0.5 * (fits + over);
    (count(auto_subvoxels_at(twist, middle)) <= max_points ? fits : over) = middle;
  }
  return auto_subvoxels_at(twist, fits);
}

namespace {

// The points auto places for a twist along one direction, within `max_points` (fewer phases
// per turn when the cap bites); empty when the twist is not along one direction or below a
// turn. `capped` says whether the cap bit, `needed` how many samples_per_turn asks for.
SubvoxelPoints auto_points(const IntravoxelTwist &twist, std::int32_t samples_per_turn,
                           std::int32_t max_points, bool &capped, std::size_t &needed) {
  capped = false;
  if (!twist.parallel)
    return {};
  SubvoxelPoints points =
      twist_phase_points(twist.largest, samples_per_turn, extent_samples, negligible_turns);
  needed = points.size();
  if (points.size() <= static_cast<std::size_t>(max_points))
    return points;
  capped = true;
  const auto columns = static_cast<std::int64_t>(points.size()) / samples_per_turn;
  const auto phases = static_cast<std::int32_t>(std::max<std::int64_t>(1, max_points / columns));
  return twist_phase_points(twist.largest, phases, extent_samples, negligible_turns);
}

unsigned twisted_axes(const IntravoxelTwist &twist) {
  unsigned mask = 0;
  for (int a = 0; a < 3; ++a)
    if (twist.turns[a] >= negligible_turns)
      mask |= 1u << a;
  return mask;
}

} // namespace

IntravoxelSampling intravoxel_sampling(const Phantom &phantom, const CompiledSequence &sequence) {
  IntravoxelSampling s;
  s.samples_per_turn = phantom.intravoxel_samples_per_turn;
  s.max_points = phantom.intravoxel_max_points;
  if (s.samples_per_turn < 1)
    throw std::runtime_error("Invalid intravoxel-samples-per-turn " +
                             std::to_string(s.samples_per_turn) + ": it must be at least 1.");
  if (s.max_points < 1)
    throw std::runtime_error("Invalid intravoxel-max-points " + std::to_string(s.max_points) +
                             ": it must be at least 1.");
  const Int3 &d = phantom.dim;
  if (d.x < 1 || d.y < 1 || d.z < 1) {
    s.chosen = s.used = phantom.subvoxel_dim; // the set builder names the bad size
    return s;
  }
  s.twist = intravoxel_twist(sequence, d, phantom.actual_dim);
  // The product grid when it fits within the cap; else points along the twist when it has
  // one direction; else the grid the cap allows.
  const Int3 grid = auto_subvoxels(s.twist, s.samples_per_turn);
  const auto grid_count = static_cast<std::size_t>(grid.x) * grid.y * grid.z;
  if (grid_count > static_cast<std::size_t>(s.max_points))
    s.points = auto_points(s.twist, s.samples_per_turn, s.max_points, s.capped, s.needed_per_voxel);
  if (s.points.empty()) {
    s.needed_per_voxel = grid_count;
    s.chosen = capped_subvoxels(s.twist, s.samples_per_turn, s.max_points);
    s.capped = undersampled_axes(s.twist, s.chosen, s.samples_per_turn) != 0;
  } else {
    s.chosen = Int3{1, 1, 1};
  }
  if (phantom.subvoxel_auto) {
    s.used = s.chosen;
    s.undersampled = !s.capped          ? 0u
                     : s.points.empty() ? undersampled_axes(s.twist, s.chosen, s.samples_per_turn)
                                        : twisted_axes(s.twist);
  } else {
    s.used = phantom.subvoxel_dim;
    s.undersampled = undersampled_axes(s.twist, s.used, s.samples_per_turn);
  }
  return s;
}

std::size_t IntravoxelSampling::chosen_per_voxel() const {
  return points.empty() ? static_cast<std::size_t>(chosen.x) * chosen.y * chosen.z : points.size();
}

Phantom sampled_phantom(const Phantom &phantom, const IntravoxelSampling &sampling) {
  Phantom sampled = phantom;
  sampled.subvoxel_dim = sampling.used;
  if (phantom.subvoxel_auto)
    sampled.subvoxel_points = sampling.points;
  sampled.subvoxel_auto = false;
  return sampled;
}

std::string chosen_text(const IntravoxelSampling &s) {
  if (s.points.empty())
    return triple_text(s.chosen);
  return std::to_string(s.points.size()) + " points along the twist";
}

std::string twist_text(const IntravoxelTwist &twist) {
  std::ostringstream text;
  text.precision(3);
  bool first = true;
  for (int a = 0; a < 3; ++a)
    if (twist.turns[a] >= negligible_turns) {
      text << (first ? "" : ", ") << twist.turns[a] << (first ? " turns along " : " along ")
           << axis_names[a];
      first = false;
    }
  return first ? "none" : text.str();
}

std::string sampling_notice(const Phantom &phantom, const IntravoxelSampling &s) {
  const std::string why =
      "the sequence twists a voxel by up to " + twist_text(s.twist) + " between RF pulses";
  if (phantom.subvoxel_auto && !s.capped)
    return "subvoxel-dim auto: " + chosen_text(s) + " (" + why + "; " +
           std::to_string(s.samples_per_turn) + " samples per turn).";
  if (phantom.subvoxel_auto)
    return "subvoxel-dim auto: " + chosen_text(s) + " (" + why + "; " +
           std::to_string(s.samples_per_turn) + " samples per turn would take " +
           std::to_string(s.needed_per_voxel) +
           " isochromats per voxel, over intravoxel-max-points " + std::to_string(s.max_points) +
           "): intravoxel dephasing under-sampled along " + axes_text(s.undersampled) +
           ". Give set intravoxel-max-points " + std::to_string(s.needed_per_voxel) +
           " before start for all of it.";
  if (s.undersampled == 0)
    return {};
  return "intravoxel dephasing under-sampled along " + axes_text(s.undersampled) + ": " + why +
         ", and subvoxel-dim " + triple_text(s.used) +
         " cannot show it, so spoiled magnetisation stays coherent. Give set subvoxel-dim auto "
         "(here " +
         chosen_text(s) + ") before start.";
}

std::string sampling_entry(const Phantom &phantom, const CompiledSequence &sequence) {
  std::ostringstream text;
  text.precision(3);
  text << "\t\"intravoxel\": ";
  IntravoxelSampling s;
  try {
    s = intravoxel_sampling(phantom, sequence);
  } catch (const std::exception &e) {
    text << "\"" << e.what() << "\",\n";
    return text.str();
  }
  text << "{ \"turns-per-voxel\": [" << shown_turns(s.twist.turns[0]) << ", "
       << shown_turns(s.twist.turns[1]) << ", " << shown_turns(s.twist.turns[2])
       << "], \"samples-per-turn\": " << s.samples_per_turn << ", \"auto\": ";
  if (s.points.empty())
    text << "[" << s.chosen.x << ", " << s.chosen.y << ", " << s.chosen.z << "]";
  else
    text << "\"" << chosen_text(s) << "\"";
  text << ", \"points-per-voxel\": " << s.chosen_per_voxel() << ", \"max-points\": " << s.max_points
       << ", \"capped\": " << (s.capped ? "true" : "false") << ", \"under-sampled\": \""
       << axes_text(s.undersampled) << "\"},\n";
  return text.str();
}

} // namespace vortiq
