#include "signal_out/ismrmrd_export.hpp"

#include "common/physical_constants.hpp"

#include "signal_out/memory_dataset.hpp"

#include <ismrmrd/ismrmrd.h>
#include <ismrmrd/xml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace vortiq {
namespace {

// The format counts samples, channels and lines in 16 bits.
constexpr std::size_t max_count = std::numeric_limits<std::uint16_t>::max();

// A read-out along x only, gradients steady: its samples lie on one Cartesian line. A scan is
// Cartesian when every window is; otherwise every window carries its trajectory (a radial spoke
// along x is one line of a radial scan, not a Cartesian one).
bool is_cartesian_line(const AcquisitionWindow &w) {
  return w.steady && w.gradient[1] == 0.0 && w.gradient[2] == 0.0;
}

// The engine's moments (mT/m us) as k-space positions in cycles per field of view, the units
// of the encoding matrix: sample spacing 1 for a read-out that moves one step per dwell time.
struct KScale {
  double x, y, z;
  explicit KScale(const Double3 &fov_mm)
      : x(gyromagnetic_ratio * 1e-6 * fov_mm.x), y(gyromagnetic_ratio * 1e-6 * fov_mm.y),
        z(gyromagnetic_ratio * 1e-6 * fov_mm.z) {}
};

// The sample nearest the k-space centre: the echo of a read-out, the centre of a spoke.
std::uint16_t centre_sample(const AcquisitionWindow &w, const KScale &k, bool cartesian) {
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < w.k.size(); ++s) {
    const double kx = w.k[s][0] * k.x, ky = w.k[s][1] * k.y, kz = w.k[s][2] * k.z;
    const double d = cartesian ? std::abs(kx) : std::sqrt(kx * kx + ky * ky + kz * kz);
    if (d < best_distance) {
      best_distance = d;
      best = s;
    }
  }
  return static_cast<std::uint16_t>(best);
}

ISMRMRD::IsmrmrdHeader header(const IsmrmrdScan &scan, std::size_t windows,
                              std::uint16_t max_points, bool cartesian) {
  ISMRMRD::IsmrmrdHeader h;
  // The engine works in the rotating frame and knows no main field.
  h.experimentalConditions.H1resonanceFrequency_Hz = 0;
  ISMRMRD::AcquisitionSystemInformation system;
  system.receiverChannels = static_cast<std::uint16_t>(scan.signals.size());
  h.acquisitionSystemInformation = system;

  ISMRMRD::Encoding e;
  const Double3 fov = scan.phantom_fov_mm;
  const Int3 dim = scan.phantom_dim;
  e.reconSpace.matrixSize =
      ISMRMRD::MatrixSize(static_cast<unsigned short>(dim.x), static_cast<unsigned short>(dim.y),
                          static_cast<unsigned short>(dim.z));
  e.reconSpace.fieldOfView_mm = ISMRMRD::FieldOfView_mm{
      static_cast<float>(fov.x), static_cast<float>(fov.y), static_cast<float>(fov.z)};
  if (cartesian)
    e.encodedSpace.matrixSize = ISMRMRD::MatrixSize(
        max_points, static_cast<unsigned short>(std::max<std::size_t>(windows, 1)), 1);
  else
    e.encodedSpace.matrixSize = e.reconSpace.matrixSize;
  e.encodedSpace.fieldOfView_mm = e.reconSpace.fieldOfView_mm;
  const auto last = static_cast<unsigned short>(windows > 0 ? windows - 1 : 0);
  e.encodingLimits.kspace_encoding_step_1 =
      ISMRMRD::Limit(0, last, static_cast<unsigned short>(windows / 2));
  e.encodingLimits.slice = ISMRMRD::Limit(0, 0, 0);
  e.trajectory = cartesian ? ISMRMRD::TrajectoryType::CARTESIAN : ISMRMRD::TrajectoryType::OTHER;
  h.encoding.push_back(e);
  return h;
}

std::runtime_error count_error(const std::string &what, std::size_t count) {
  return std::runtime_error("ISMRMRD holds at most 65535 " + what + " (16-bit counts); this " +
                            "scan has " + std::to_string(count) + ".");
}

// The windows the signals hold completely, and what the header needs to know of them.
struct WindowSummary {
  std::size_t complete = 0;  // windows whose samples the signals all hold
  std::size_t with_data = 0; // those of them with samples: one acquisition each
  std::size_t samples = 0;   // their samples per channel
  std::uint16_t max_points = 0;
  bool cartesian = true;
};

WindowSummary summarise_windows(const IsmrmrdScan &scan) {
  const std::size_t channels = scan.signals.size();
  const std::size_t held = channels > 0 ? scan.signals[0].size() : 0;
  if (channels > max_count)
    throw count_error("receive channels", channels);
  WindowSummary summary;
  for (const AcquisitionWindow &w : scan.windows) {
    const std::size_t points = static_cast<std::size_t>(std::max(w.points, 0));
    if (channels > 0 && summary.samples + points > held)
      break;
    if (points > max_count)
      throw count_error("samples per acquisition window", points);
    summary.samples += points;
    ++summary.complete;
    summary.with_data += points > 0;
    summary.max_points = std::max(summary.max_points, static_cast<std::uint16_t>(points));
    summary.cartesian = summary.cartesian && is_cartesian_line(w);
  }
  if (summary.complete > max_count + 1)
    throw count_error("lines (acquisition windows)", summary.complete);
  return summary;
}

// What every acquisition of one scan shares.
struct AcquisitionFormat {
  const IsmrmrdScan &scan;
  WindowSummary windows;
  KScale k;
  // A phantom one voxel deep has nothing to resolve along z: its z moments (slice rephasers,
  // spoilers) stay out of the trajectory, which is then 2D as slice-wise tools expect.
  bool three_d;
};

// Window `index`, the `number`-th acquisition, its samples from `first_sample` on.
struct WindowPlace {
  std::size_t index, number, first_sample;
};

// The library's header is packed to 2 bytes: its fields are set on a copy by name, never
// through the accessors' references (a misaligned store for the 4-byte ones).
ISMRMRD::AcquisitionHeader acquisition_head(const AcquisitionFormat &f, const AcquisitionWindow &w,
                                            const WindowPlace &at,
                                            ISMRMRD::AcquisitionHeader head) {
  head.scan_counter = static_cast<std::uint32_t>(at.index);
  head.idx.kspace_encode_step_1 = static_cast<std::uint16_t>(at.index);
  head.sample_time_us = static_cast<float>(w.pitch);
  head.center_sample = centre_sample(w, f.k, f.windows.cartesian);
  head.available_channels = static_cast<std::uint16_t>(f.scan.signals.size());
  head.read_dir[0] = 1.0f;
  head.phase_dir[1] = 1.0f;
  head.slice_dir[2] = 1.0f;
  if (f.windows.cartesian && w.gradient[0] < 0.0)
    head.setFlag(ISMRMRD::ISMRMRD_ACQ_IS_REVERSE);
  if (at.number == 0)
    head.setFlag(ISMRMRD::ISMRMRD_ACQ_FIRST_IN_SLICE);
  if (at.number + 1 == f.windows.with_data) {
    head.setFlag(ISMRMRD::ISMRMRD_ACQ_LAST_IN_SLICE);
    head.setFlag(ISMRMRD::ISMRMRD_ACQ_LAST_IN_MEASUREMENT);
  }
  return head;
}

// One window with samples as an acquisition: its header, every channel's samples and, for a
// scan that is not Cartesian, its trajectory.
ISMRMRD::Acquisition acquisition(const AcquisitionFormat &f, const AcquisitionWindow &w,
                                 const WindowPlace &at) {
  const auto points = static_cast<std::uint16_t>(w.points);
  const std::size_t channels = f.scan.signals.size();
  ISMRMRD::Acquisition acq(points, static_cast<std::uint16_t>(channels),
                           f.windows.cartesian ? 0 : (f.three_d ? 3 : 2));
  acq.setHead(acquisition_head(f, w, at, acq.getHead()));
  // The library keeps each channel's samples one after the other.
  std::complex<float> *data = acq.getDataPtr();
  for (std::size_t ch = 0; ch < channels; ++ch)
    for (std::uint16_t s = 0; s < points; ++s) {
      const std::complex<double> v = f.scan.signals[ch][at.first_sample + s];
      // The engine adds the phase +2 pi k.x; MRD data follow exp(-2 pi i k.x).
      data[ch * points + s] =
          std::complex<float>(static_cast<float>(v.real()), -static_cast<float>(v.imag()));
    }
  if (!f.windows.cartesian)
    for (std::uint16_t s = 0; s < points; ++s) {
      acq.traj(0, s) = static_cast<float>(w.k[s][0] * f.k.x);
      acq.traj(1, s) = static_cast<float>(w.k[s][1] * f.k.y);
      if (f.three_d)
        acq.traj(2, s) = static_cast<float>(w.k[s][2] * f.k.z);
    }
  return acq;
}

} // namespace

IsmrmrdFile::IsmrmrdFile(const IsmrmrdScan &scan, const std::string &name) {
  const AcquisitionFormat format{scan, summarise_windows(scan), KScale(scan.phantom_fov_mm),
                                 scan.phantom_dim.z > 1};
  const WindowSummary &windows = format.windows;
  // Samples, trajectories and a header record per window, and room for the rest.
  const std::size_t expected =
      windows.samples * (8 * scan.signals.size() + (windows.cartesian ? 0 : 12)) +
      windows.complete * 400 + (std::size_t{1} << 16);
  dataset_ = std::make_unique<MemoryDataset>(name, expected);
  std::ostringstream xml;
  ISMRMRD::serialize(header(scan, windows.complete, windows.max_points, windows.cartesian), xml);
  dataset_->write_header(xml.str());
  WindowPlace at{0, 0, 0};
  for (; at.index < windows.complete; ++at.index) {
    const AcquisitionWindow &w = scan.windows[at.index];
    if (w.points <= 0)
      continue; // nothing to hold, but the window keeps its line number
    dataset_->append(acquisition(format, w, at));
    at.first_sample += static_cast<std::size_t>(w.points);
    ++at.number;
  }
}

IsmrmrdFile::~IsmrmrdFile() = default;

std::span<const unsigned char> IsmrmrdFile::bytes() { return dataset_->bytes(); }

void with_ismrmrd_bytes(const IsmrmrdScan &scan, const std::string &name,
                        const IsmrmrdBytesUser &use) {
  IsmrmrdFile file(scan, name);
  use(file.bytes());
}

} // namespace vortiq
