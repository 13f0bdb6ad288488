#pragma once
// Where every acquisition of a simulated scan lies in the encoding: the counters a standard
// reconstruction reads (line, partition, slice, contrast, repetition, ...), the flags, and the
// encoded and reconstructed spaces they fill. Without labels from the sequence they are derived
// from the acquisition windows: Cartesian lines and partitions from the phase-encoding moment at
// each window's centre sample (k over the step between distinct k), slices from the position
// the last excitation selects (its frequency offset over its gradient), echoes from windows that
// revisit the same k-space after one excitation, repetitions from windows that revisit it after
// another.

#include "phantom/phantom.hpp"
#include "solver/acquisition_windows.hpp"

#include <ismrmrd/ismrmrd.h>
#include <ismrmrd/xml.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vortiq {

// The grid and extent of the simulated object, which bound a non-Cartesian image and say how
// thick a 2D slice is; all zero when unknown (a signal without its phantom).
struct ObjectExtent {
  Int3 dim{0, 0, 0};
  Double3 fov_mm{0.0, 0.0, 0.0};
  bool known() const { return dim.x > 0 && fov_mm.x > 0; }
};

// One acquisition: the window it holds and where that lies.
struct PlacedAcquisition {
  std::size_t window = 0;       // index among the scan's windows
  std::size_t first_sample = 0; // its first sample in the signals
  ISMRMRD::EncodingCounters idx{};
  std::uint64_t flags = 0; // ISMRMRD flag bits
  std::uint16_t centre_sample = 0;
  std::array<float, 3> position{0.0f, 0.0f, 0.0f}; // the slice centre, mm
};

struct EncodingPlan {
  bool cartesian = true;
  int trajectory_dimensions = 0;                     // 0 for Cartesian scans, else 2 or 3
  std::array<double, 3> kspace_scale{0.0, 0.0, 0.0}; // moment to cycles per encoded FOV
  ISMRMRD::Encoding encoding;                        // spaces, limits and trajectory type
  // The receiver centring the example sequences apply for the nineteen viewers (half the
  // sampling rate; pi on odd lines and partitions), which a standard reconstruction must not
  // see; the export multiplies it out.
  bool undo_read_centring = false;
  bool undo_phase_centring = false;
  std::vector<PlacedAcquisition> acquisitions; // in acquisition order
};

// Plans the first `complete` windows of `windows` (those the signals hold completely); windows
// without samples get no acquisition but keep their place in the signals.
EncodingPlan plan_encoding(const std::vector<AcquisitionWindow> &windows, std::size_t complete,
                           const ObjectExtent &object);

} // namespace vortiq
