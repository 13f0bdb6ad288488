#pragma once
// What images an MRD scan makes: which acquisitions are image data, how many coils, slices,
// echoes and repetitions there are, the k-space matrix the counters fill, the image matrix and
// field of view of the header, and where each slice lies. Every inconsistency between the header
// and the acquisitions is found here, before any work, and reported naming what is missing or
// does not fit.

#include "recon/mrd/mrd_scan.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace recon {

// Acquisitions that hold image data of the first encoding space: not noise, navigator, phase
// correction, feedback, dummy-scan or calibration-only data.
bool is_image_data(const ISMRMRD::AcquisitionHeader &head);

// Where a Cartesian acquisition's samples go along a read-out of `columns`: samples `first` to
// `last` (the discarded ones left out) to column direction * (s - centre) + columns / 2, a line
// flagged as read backwards running the other way. A centre_sample of 0 that does not fit is
// taken as unset (the middle sample). Samples beyond an edge of a line no longer than the
// read-out wrap around, as k-space does in a discrete transform (a backward echo-planar line
// that reaches +N/2 instead of -N/2). None when the samples outnumber the read-out.
struct ReadoutPlacement {
  int first = 0, last = -1;
  int centre = 0;
  int direction = 1;
  int columns = 1;
  int column(int s) const {
    return ((direction * (s - centre) + columns / 2) % columns + columns) % columns;
  }
};
std::optional<ReadoutPlacement> readout_placement(const ISMRMRD::AcquisitionHeader &head,
                                                  int columns);

struct ImageLayout {
  bool cartesian = true;
  int coils = 0;
  int slices = 1, contrasts = 1, repetitions = 1; // repetitions hold sets and phases too
  std::array<int, 3> encoded{1, 1, 1};            // k-space matrix, x y z
  std::array<int, 3> transform{1, 1, 1};          // transform (or gridding) size, x y z
  std::array<int, 3> image{1, 1, 1};              // reconstructed matrix, x y z
  std::array<double, 3> encoded_fov_mm{0, 0, 0};
  std::array<double, 3> image_fov_mm{0, 0, 0};
  std::array<int, 3> kspace_centre{0, 0, 0}; // the counters of k = 0: readout, line, partition
  int trajectory_dimensions = 0;             // non-Cartesian: 2 or 3
  std::array<double, 3> trajectory_cells{1, 1, 1};      // matrix cells per trajectory unit
  std::vector<std::size_t> used;                        // the image acquisitions, in file order
  std::size_t left_out = 0;                             // acquisitions that are not image data
  std::vector<std::array<double, 3>> slice_position_mm; // per slice
  std::array<double, 3> voxel_mm{1, 1, 1}; // z: a partition, or the slice spacing in 2D
  // The read-out, phase-encoding and slice directions of the first image acquisition.
  std::array<std::array<double, 3>, 3> directions{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

  int frames() const { return repetitions * contrasts * slices; }
  // The frame (repetition, contrast, slice) that an acquisition's counters fill.
  int frame_of(const ISMRMRD::EncodingCounters &idx) const;
  std::size_t image_voxels() const {
    return static_cast<std::size_t>(image[0]) * image[1] * image[2];
  }

  // Internal: the number of sets and phases folded into the repetitions.
  int sets = 1, phases = 1;
};

// Where voxel (i, j, k) of a volume lies, in mm: column c of row r multiplies index c, column 3
// is the place of voxel (0, 0, 0). k runs through the partitions of a 3D scan, or through the
// slices of a 2D stack (from slice 0's centre to slice 1's).
using Affine = std::array<std::array<double, 4>, 3>;
Affine image_affine(const ImageLayout &layout);

// Throws std::runtime_error naming the scan's origin and what is missing or inconsistent: no
// encoding or no image data, a Cartesian scan whose counters do not tell its lines apart, a
// non-Cartesian scan without trajectories, counters outside the header's limits or matrix,
// acquisitions of differing channel counts.
ImageLayout plan_images(const MrdScan &scan);

} // namespace recon
