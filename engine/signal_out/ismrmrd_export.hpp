#pragma once
// A simulated scan as an ISMRMRD (MRD) dataset: one acquisition per acquisition window with
// every channel's samples, in the sign convention ISMRMRD tools assume.

#include "common/signal.hpp"
#include "phantom/phantom.hpp"
#include "solver/acquisition_windows.hpp"

#include <string>
#include <vector>

namespace vortiq {

struct IsmrmrdScan {
  const std::vector<Signal> &signals;            // one per receive channel
  const std::vector<AcquisitionWindow> &windows; // in acquisition order
  Int3 phantom_dim;                              // the reconstructed matrix
  Double3 phantom_fov_mm;                        // the field of view
};

// Writes `scan` to a new HDF5 file `file_name` (which must not exist: the library would
// append). Windows whose samples the signals do not all hold (a run that ended early) are left
// out. Every sample is the complex conjugate of the engine's: see docs/formats.md.
void write_ismrmrd(const IsmrmrdScan &scan, const std::string &file_name);

} // namespace vortiq
