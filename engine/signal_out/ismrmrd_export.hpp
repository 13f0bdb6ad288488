#pragma once
// A simulated scan as an ISMRMRD (MRD) dataset: one acquisition per acquisition window with
// every channel's samples, in the sign convention ISMRMRD tools assume.

#include "common/signal.hpp"
#include "phantom/phantom.hpp"
#include "solver/acquisition_windows.hpp"

#include <ismrmrd/ismrmrd.h>
#include <ismrmrd/xml.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vortiq {

// The main field where neither `set field` nor the sequence says one (tesla).
inline constexpr double default_field_tesla = 1.5;

struct IsmrmrdScan {
  const std::vector<Signal> &signals;            // one per receive channel
  const std::vector<AcquisitionWindow> &windows; // in acquisition order
  Int3 phantom_dim;                              // the simulated object's grid; all 0 when unknown
  Double3 phantom_fov_mm;                        // and its extent
  double field_tesla = default_field_tesla;
};

struct EncodingPlan;

// The scan in the library's types: the header and one acquisition per window with samples, its
// counters, flags and (for a non-Cartesian scan) trajectory. Windows whose samples the signals
// do not all hold (a run that ended early) are left out. Every sample is the complex conjugate of
// the engine's, and the receiver centring of the example sequences is taken out: see
// docs/formats.md. Throws std::runtime_error when a count exceeds the format's 16 bits.
class MrdAcquisitions {
public:
  explicit MrdAcquisitions(const IsmrmrdScan &scan);
  ~MrdAcquisitions();
  MrdAcquisitions(const MrdAcquisitions &) = delete;
  MrdAcquisitions &operator=(const MrdAcquisitions &) = delete;

  const ISMRMRD::IsmrmrdHeader &header() const { return header_; }
  std::size_t size() const;
  ISMRMRD::Acquisition acquisition(std::size_t index) const;
  // Samples and trajectories of all acquisitions, for sizing a file.
  std::size_t payload_bytes() const;

private:
  const IsmrmrdScan &scan_;
  std::unique_ptr<EncodingPlan> plan_;
  ISMRMRD::IsmrmrdHeader header_;
};

class MemoryDataset;

// `scan` as an ISMRMRD file built in memory (`name` names it in the libraries' reports), its
// acquisitions as MrdAcquisitions makes them; the caller writes its bytes. Throws
// std::runtime_error when a count exceeds the format's 16 bits or the libraries fail.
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
