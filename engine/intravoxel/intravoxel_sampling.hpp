#pragma once
// How many isochromats a voxel needs along each axis for the sequence's spoilers, crushers and
// unbalanced gradients to dephase it. Between two RF pulses a gradient moment M winds the
// magnetisation across a voxel of size d by gamma M d turns; a voxel that holds one isochromat
// (or a few) along that axis cannot show the spread, and the magnetisation such gradients
// should destroy stays coherent and echoes in later repetitions. The twist is read from the
// walk the solver plays, so ramps, overlapping events and skipped pulses count as in a run.

#include "phantom/phantom.hpp"
#include "timeline/compiled_sequence.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vortiq {

// The gradient moment (x, y, z; amplitude times microseconds after the axis factors) of every
// period between the centres of two successive RF pulses, in timeline order, integrated by the
// solver's own walk. A sequence with fewer than two RF pulses has no period.
std::vector<std::array<double, 3>> rf_period_moments(const CompiledSequence &sequence);

// How a sequence twists the magnetisation across one voxel of a grid between RF pulses.
struct IntravoxelTwist {
  std::array<double, 3> turns{0.0, 0.0, 0.0}; // per axis, the largest of any period
  std::size_t periods = 0;
  // The twist (signed, turns per voxel along x, y, z) of the period that twists most, and
  // whether every period's twist lies along it (a negligible one does).
  std::array<double, 3> largest{0.0, 0.0, 0.0};
  bool parallel = true;
};

// The twist of `moments` (rf_period_moments) for voxels of field of view `fov` (mm) over `dim`
// voxels: gamma x 1e-6 x |M| x fov / dim turns per voxel along each axis.
IntravoxelTwist intravoxel_twist(const std::vector<std::array<double, 3>> &moments, const Int3 &dim,
                                 const Double3 &fov);
IntravoxelTwist intravoxel_twist(const CompiledSequence &sequence, const Int3 &dim,
                                 const Double3 &fov);

// What `set subvoxel-dim auto` places for a twist: along the axis of the largest twist
// ceil(samples_per_turn x turns) isochromats per voxel, along the next ceil(samples_per_turn /
// phi x turns), along the third ceil(samples_per_turn / phi^2 x turns) (phi the golden ratio),
// at least 1 each. Every twisted axis needs its own samples: a coherence that one axis's
// samples would dephase can be one whose twist they alias away, and the samples along an axis
// also give the voxel its extent for the encoding along it. With the same samples per turn
// along two axes both alias the same order of coherence, which then comes back whole: on the
// head phantom through the shared 2D gradient echo, 8 per turn along both axes leave 5.5 %
// NRMSE against 32 per turn, 8 and 8 / phi 1 %.
Int3 auto_subvoxels(const IntravoxelTwist &twist, std::int32_t samples_per_turn);

// The axes along which `subvoxels` holds fewer isochromats than auto_subvoxels asks for, as a
// mask: bit 0 x, bit 1 y, bit 2 z.
unsigned undersampled_axes(const IntravoxelTwist &twist, const Int3 &subvoxels,
                           std::int32_t samples_per_turn);

// The product grid auto_subvoxels gives at the largest samples per turn (at most
// `samples_per_turn`, fractions allowed) whose isochromats per voxel stay within `max_points`.
Int3 capped_subvoxels(const IntravoxelTwist &twist, std::int32_t samples_per_turn,
                      std::int32_t max_points);

// What a run of `phantom` with `sequence` samples inside each voxel, and why.
struct IntravoxelSampling {
  IntravoxelTwist twist;
  // What auto would place: these points in every voxel (twist_phase_points) when every period
  // twists along one direction by at least a turn, else the product grid `chosen`.
  SubvoxelPoints points;
  Int3 chosen;
  Int3 used; // what the run places: `chosen` under auto, else the phantom's own
  // Axes below what the twist needs: of `used` (undersampled_axes), or under auto those that
  // the cap on isochromats per voxel left short.
  unsigned undersampled = 0;
  std::int32_t samples_per_turn = default_samples_per_turn;
  std::int32_t max_points = default_intravoxel_max_points;
  bool capped = false; // auto placed fewer than samples_per_turn asks for, to keep max_points
  std::size_t needed_per_voxel = 1; // what samples_per_turn asks for
  // Isochromats per voxel (before isochromats-per-voxel) of what auto would place.
  std::size_t chosen_per_voxel() const;
};

// Throws for a samples-per-turn or max-points below 1 (the phantom stores what it is given).
IntravoxelSampling intravoxel_sampling(const Phantom &phantom, const CompiledSequence &sequence);

// The phantom a run simulates: under auto, its sub-voxels are those `sampling` chose.
Phantom sampled_phantom(const Phantom &phantom, const IntravoxelSampling &sampling);

// One line (without "info " and without a line feed) for the start of a run: what auto chose
// and why, or, when the run places fewer isochromats than its twist needs, which axes and the
// remedy. Empty when there is nothing to say (no auto, nothing under-sampled).
std::string sampling_notice(const Phantom &phantom, const IntravoxelSampling &sampling);

// What auto places: "32 points along the twist", or the product grid's counts "13 1 97".
std::string chosen_text(const IntravoxelSampling &sampling);

// "2.13 turns along x, 0.5 along z" (the twisted axes), "none" for an untwisted sequence.
std::string twist_text(const IntravoxelTwist &twist);

// The `show` entry for a phantom and the selected sequence, one line of the form
// \t"intravoxel": { "turns-per-voxel": [2.13, 0, 0.5], "samples-per-turn": 16,
// "auto": [35, 1, 8], "under-sampled": "x and z"},\n. A phantom whose sizes cannot be
// sampled gives the reason as the value instead.
std::string sampling_entry(const Phantom &phantom, const CompiledSequence &sequence);

} // namespace vortiq
