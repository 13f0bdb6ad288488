#pragma once
// Fields that stay with the scanner while the body moves: the transmit field and the receive
// coils. Their maps give them over the phantom's grid in the scanner's frame (where the body
// lies at rest); a moving isochromat sees them where it is, so they are sampled at its position
// in the scanner's frame: trilinear between voxel centres (the isochromat builder's blend),
// held at the grid's faces beyond them, phases along the shorter arc from the nearest voxel's.
// Tissue properties (proton density, relaxation) and the off-resonance of the body's own
// susceptibility move with it and are never resampled.

#include "common/aligned_allocator.hpp"
#include "motion/rigid_motion.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vortiq {

// One voxel of a field map: gain and phase (radians).
struct FieldValue {
  float gain = 1, phase = 0;
};
using FieldMap = AlignedVector<FieldValue>;

class ScannerFields {
public:
  // The grid of the maps: voxels per axis and the field of view (mm); voxel i along an axis of
  // n lies at (i - n/2) x (fov / n) (the default gradient geometry, integer division).
  ScannerFields(const std::int32_t (&voxels)[3], const double (&fov_mm)[3]);

  // The maps that vary (a uniform map needs no resampling: none is kept for it).
  std::optional<FieldMap> transmit;
  std::vector<std::optional<FieldMap>> receive; // one per receive channel
  bool any() const;

  // Where a position of the scanner's frame (millimetres) lies among the voxels: the eight
  // corners around it with their weights, and the nearest voxel, whose phase the others are
  // unwrapped against. The same for every map of the grid.
  struct Corners {
    std::size_t index[8];
    float weight[8];
    std::size_t nearest;
  };
  Corners locate(const Vector3 &mm) const;
  // The field of `map` there.
  static FieldValue at(const FieldMap &map, const Corners &corners);
  FieldValue at(const FieldMap &map, const Vector3 &mm) const { return at(map, locate(mm)); }
  // The grid: voxels along an axis, and voxels per millimetre.
  std::int32_t voxels(int axis) const { return n_[axis]; }
  double per_mm(int axis) const { return per_voxel_[axis]; }
  // How far a moving isochromat may go before its fields are sampled anew: a twentieth of the
  // smallest voxel (the fields it sees are then those within that of where it is), and how far
  // from the centre the phantom reaches (half the field of view's diagonal), millimetres.
  double resample_distance() const;
  double reach() const;

private:
  std::int32_t n_[3];
  double per_voxel_[3]; // voxels per millimetre
  double centre_[3];    // the grid coordinate of position 0
};

// Whether every voxel of a map holds the same value (then no motion changes what it gives).
bool uniform(const FieldMap &map);

} // namespace vortiq
