#pragma once
// A simulated scan as an ISMRMRD (MRD) dataset: one acquisition per acquisition window with
// every channel's samples, in the sign convention ISMRMRD tools assume.

#include "common/signal.hpp"
#include "phantom/phantom.hpp"
#include "solver/acquisition_windows.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vortiq {

struct IsmrmrdScan {
  const std::vector<Signal> &signals;            // one per receive channel
  const std::vector<AcquisitionWindow> &windows; // in acquisition order
  Int3 phantom_dim;                              // the reconstructed matrix
  Double3 phantom_fov_mm;                        // the field of view
};

class MemoryDataset;

// `scan` as an ISMRMRD file built in memory (`name` names it in the libraries' reports); the
// caller writes its bytes. Windows whose samples the signals do not all hold (a run that ended
// early) are left out. Every sample is the complex conjugate of the engine's: see
// docs/formats.md. Throws std::runtime_error when a count exceeds the format's 16 bits or the
// libraries fail.
class IsmrmrdFile {
public:
  IsmrmrdFile(const IsmrmrdScan &scan, const std::string &name);
  ~IsmrmrdFile();
  IsmrmrdFile(const IsmrmrdFile &) = delete;
  IsmrmrdFile &operator=(const IsmrmrdFile &) = delete;

  // The file's bytes, valid while the file lives.
  std::span<const unsigned char> bytes();

private:
  std::unique_ptr<MemoryDataset> dataset_;
};

// Builds `scan` as an IsmrmrdFile and hands its bytes to `use` while they live; throws as
// IsmrmrdFile does, and passes on what `use` throws. The form in which the engine program
// reaches the writer, which it loads on first use (modules/).
using IsmrmrdBytesUser = std::function<void(std::span<const unsigned char>)>;
void with_ismrmrd_bytes(const IsmrmrdScan &scan, const std::string &name,
                        const IsmrmrdBytesUser &use);

} // namespace vortiq
