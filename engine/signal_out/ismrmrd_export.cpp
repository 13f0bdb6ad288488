#include "signal_out/ismrmrd_export.hpp"

#include "common/physical_constants.hpp"

#include "signal_out/encoding_plan.hpp"
#include "signal_out/memory_dataset.hpp"
#include "signal_out/mrd_sign.hpp"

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

std::runtime_error count_error(const std::string &what, std::size_t count) {
  return std::runtime_error("ISMRMRD holds at most 65535 " + what + " (16-bit counts); this " +
                            "scan has " + std::to_string(count) + ".");
}

// The windows the signals hold completely (a run that ended early holds fewer).
std::size_t complete_windows(const IsmrmrdScan &scan) {
  const std::size_t channels = scan.signals.size();
  const std::size_t held = channels > 0 ? scan.signals[0].size() : 0;
  if (channels > max_count)
    throw count_error("receive channels", channels);
  std::size_t samples = 0, complete = 0;
  for (const AcquisitionWindow &w : scan.windows) {
    const std::size_t points = static_cast<std::size_t>(std::max(w.points, 0));
    if (channels > 0 && samples + points > held)
      break;
    if (points > max_count)
      throw count_error("samples per acquisition window", points);
    samples += points;
    ++complete;
  }
  return complete;
}

ISMRMRD::IsmrmrdHeader scan_header(const IsmrmrdScan &scan, const EncodingPlan &plan) {
  ISMRMRD::IsmrmrdHeader h;
  // The engine simulates in the rotating frame; the field says where that frame turns.
  h.experimentalConditions.H1resonanceFrequency_Hz =
      std::lround(gyromagnetic_ratio * 1e6 * scan.field_tesla);
  ISMRMRD::AcquisitionSystemInformation system;
  system.receiverChannels = static_cast<std::uint16_t>(scan.signals.size());
  system.systemFieldStrength_T = static_cast<float>(scan.field_tesla);
  h.acquisitionSystemInformation = system;
  h.encoding.push_back(plan.encoding);
  return h;
}

// The library's header is packed to 2 bytes: its fields are set on a copy by name, never
// through the accessors' references (a misaligned store for the 4-byte ones).
ISMRMRD::AcquisitionHeader acquisition_head(const IsmrmrdScan &scan, const PlacedAcquisition &at,
                                            ISMRMRD::AcquisitionHeader head) {
  const AcquisitionWindow &w = scan.windows[at.window];
  head.scan_counter = static_cast<std::uint32_t>(at.window);
  head.idx = at.idx;
  head.flags = at.flags;
  head.sample_time_us = static_cast<float>(w.pitch);
  head.center_sample = at.centre_sample;
  head.available_channels = static_cast<std::uint16_t>(scan.signals.size());
  for (int a = 0; a < 3; ++a)
    head.position[a] = at.position[static_cast<std::size_t>(a)];
  head.read_dir[0] = 1.0f;
  head.phase_dir[1] = 1.0f;
  head.slice_dir[2] = 1.0f;
  return head;
}

} // namespace

MrdAcquisitions::MrdAcquisitions(const IsmrmrdScan &scan)
    : scan_(scan), plan_(std::make_unique<EncodingPlan>(
                       plan_encoding(scan.windows, complete_windows(scan),
                                     ObjectExtent{scan.phantom_dim, scan.phantom_fov_mm}))),
      header_(scan_header(scan, *plan_)) {}

MrdAcquisitions::~MrdAcquisitions() = default;

std::size_t MrdAcquisitions::size() const { return plan_->acquisitions.size(); }

std::size_t MrdAcquisitions::payload_bytes() const {
  std::size_t samples = 0;
  for (const PlacedAcquisition &a : plan_->acquisitions)
    samples += static_cast<std::size_t>(scan_.windows[a.window].points);
  return samples * (8 * scan_.signals.size() + 4 * plan_->trajectory_dimensions);
}

ISMRMRD::Acquisition MrdAcquisitions::acquisition(std::size_t index) const {
  const EncodingPlan &plan = *plan_;
  const PlacedAcquisition &at = plan.acquisitions[index];
  const AcquisitionWindow &w = scan_.windows[at.window];
  const auto points = static_cast<std::uint16_t>(w.points);
  const std::size_t channels = scan_.signals.size();
  ISMRMRD::Acquisition acq(points, static_cast<std::uint16_t>(channels),
                           static_cast<std::uint16_t>(plan.trajectory_dimensions));
  acq.setHead(acquisition_head(scan_, at, acq.getHead()));
  // The receiver centring multiplied sample s by (-1)^s and line + partition by (-1)^parity.
  const bool odd_line = plan.undo_phase_centring &&
                        (at.idx.kspace_encode_step_1 + at.idx.kspace_encode_step_2) % 2 == 1;
  // The library keeps each channel's samples one after the other.
  std::complex<float> *data = acq.getDataPtr();
  for (std::size_t ch = 0; ch < channels; ++ch)
    for (std::uint16_t s = 0; s < points; ++s) {
      const bool flip = odd_line != (plan.undo_read_centring && s % 2 == 1);
      const std::complex<float> v = mrd_sample(scan_.signals[ch][at.first_sample + s]);
      data[ch * points + s] = flip ? -v : v;
    }
  for (int a = 0; a < plan.trajectory_dimensions; ++a)
    for (std::uint16_t s = 0; s < points; ++s)
      acq.traj(static_cast<std::uint16_t>(a), s) = static_cast<float>(
          w.k[s][static_cast<std::size_t>(a)] * plan.kspace_scale[static_cast<std::size_t>(a)]);
  return acq;
}

IsmrmrdFile::IsmrmrdFile(const IsmrmrdScan &scan, const std::string &name) {
  const MrdAcquisitions acquisitions(scan);
  // Samples, trajectories and a header record per acquisition, and room for the rest.
  const std::size_t expected =
      acquisitions.payload_bytes() + acquisitions.size() * 400 + (std::size_t{1} << 16);
  dataset_ = std::make_unique<MemoryDataset>(name, expected);
  std::ostringstream xml;
  ISMRMRD::serialize(acquisitions.header(), xml);
  dataset_->write_header(xml.str());
  for (std::size_t i = 0; i < acquisitions.size(); ++i)
    dataset_->append(acquisitions.acquisition(i));
}

IsmrmrdFile::~IsmrmrdFile() = default;

std::span<const unsigned char> IsmrmrdFile::bytes() { return dataset_->bytes(); }

void with_ismrmrd_bytes(const IsmrmrdScan &scan, const std::string &name,
                        const IsmrmrdBytesUser &use) {
  IsmrmrdFile file(scan, name);
  use(file.bytes());
}

} // namespace vortiq
