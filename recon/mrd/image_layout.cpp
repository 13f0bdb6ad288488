#include "recon/mrd/image_layout.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

namespace recon {
namespace {

using Flag = ISMRMRD::ISMRMRD_AcquisitionFlags;

bool has(const ISMRMRD::AcquisitionHeader &head, Flag flag) {
  return (head.flags >> (flag - 1)) & 1u;
}

// The scan's messages: "MRD file:"x.h5" has ...".
class Complaint {
public:
  explicit Complaint(const MrdScan &scan)
      : origin_(scan.origin.empty() ? "The scan" : scan.origin) {}
  [[noreturn]] void operator()(const std::string &what) const {
    throw std::runtime_error(origin_ + " " + what + ".");
  }

private:
  std::string origin_;
};

std::string acquisition_name(std::size_t index) { return "acquisition " + std::to_string(index); }

// The counters beside the header's limits, when it gives them.
struct CounterLimit {
  const char *name;
  std::uint16_t ISMRMRD::EncodingCounters::*field;
  ISMRMRD::Optional<ISMRMRD::Limit> ISMRMRD::EncodingLimits::*limit;
};

constexpr CounterLimit counter_limits[] = {
    {"kspace_encode_step_1", &ISMRMRD::EncodingCounters::kspace_encode_step_1,
     &ISMRMRD::EncodingLimits::kspace_encoding_step_1},
    {"kspace_encode_step_2", &ISMRMRD::EncodingCounters::kspace_encode_step_2,
     &ISMRMRD::EncodingLimits::kspace_encoding_step_2},
    {"average", &ISMRMRD::EncodingCounters::average, &ISMRMRD::EncodingLimits::average},
    {"slice", &ISMRMRD::EncodingCounters::slice, &ISMRMRD::EncodingLimits::slice},
    {"contrast", &ISMRMRD::EncodingCounters::contrast, &ISMRMRD::EncodingLimits::contrast},
    {"phase", &ISMRMRD::EncodingCounters::phase, &ISMRMRD::EncodingLimits::phase},
    {"repetition", &ISMRMRD::EncodingCounters::repetition, &ISMRMRD::EncodingLimits::repetition},
    {"set", &ISMRMRD::EncodingCounters::set, &ISMRMRD::EncodingLimits::set},
};

void check_limits(const MrdScan &scan, const ImageLayout &layout, const Complaint &complain) {
  const ISMRMRD::EncodingLimits &limits = scan.header.encoding[0].encodingLimits;
  for (std::size_t i : layout.used) {
    const ISMRMRD::EncodingCounters idx = scan.acquisitions[i].getHead().idx;
    for (const CounterLimit &c : counter_limits) {
      const ISMRMRD::Optional<ISMRMRD::Limit> &limit = limits.*c.limit;
      const int value = idx.*c.field;
      if (limit && (value < limit->minimum || value > limit->maximum))
        complain("has inconsistent limits: " + acquisition_name(i) + " has " + c.name + " " +
                 std::to_string(value) + ", but the header's encoding limits allow " +
                 std::to_string(limit->minimum) + " to " + std::to_string(limit->maximum));
    }
  }
}

std::array<int, 3> matrix_of(const ISMRMRD::MatrixSize &m) { return {m.x, m.y, m.z}; }
std::array<double, 3> fov_of(const ISMRMRD::FieldOfView_mm &f) { return {f.x, f.y, f.z}; }

// The axis sizes and the frame counters: slices, echoes, repetitions (with sets and phases).
void count_frames(const MrdScan &scan, ImageLayout &layout) {
  int slices = 0, contrasts = 0, repetitions = 0, sets = 0, phases = 0;
  for (std::size_t i : layout.used) {
    const ISMRMRD::EncodingCounters idx = scan.acquisitions[i].getHead().idx;
    slices = std::max<int>(slices, idx.slice);
    contrasts = std::max<int>(contrasts, idx.contrast);
    repetitions = std::max<int>(repetitions, idx.repetition);
    sets = std::max<int>(sets, idx.set);
    phases = std::max<int>(phases, idx.phase);
  }
  layout.slices = slices + 1;
  layout.contrasts = contrasts + 1;
  layout.sets = sets + 1;
  layout.phases = phases + 1;
  layout.repetitions = (repetitions + 1) * layout.sets * layout.phases;
  layout.slice_position_mm.assign(static_cast<std::size_t>(layout.slices), {0.0, 0.0, 0.0});
  std::vector<bool> placed(static_cast<std::size_t>(layout.slices), false);
  for (std::size_t i : layout.used) {
    const ISMRMRD::AcquisitionHeader head = scan.acquisitions[i].getHead();
    if (!placed[head.idx.slice]) {
      placed[head.idx.slice] = true;
      layout.slice_position_mm[head.idx.slice] = {head.position[0], head.position[1],
                                                  head.position[2]};
    }
  }
}

// Cartesian: every acquisition's line and partition inside the encoded matrix about the
// limits' centres, its samples inside the read-out, and no k-space line filled twice.
void plan_cartesian(const MrdScan &scan, ImageLayout &layout, const Complaint &complain) {
  const ISMRMRD::EncodingLimits &limits = scan.header.encoding[0].encodingLimits;
  layout.kspace_centre = {layout.encoded[0] / 2,
                          limits.kspace_encoding_step_1 ? limits.kspace_encoding_step_1->center
                                                        : layout.encoded[1] / 2,
                          limits.kspace_encoding_step_2 ? limits.kspace_encoding_step_2->center
                                                        : layout.encoded[2] / 2};
  std::set<std::tuple<int, int, int, int>> filled;
  for (std::size_t i : layout.used) {
    const ISMRMRD::AcquisitionHeader head = scan.acquisitions[i].getHead();
    const int row = head.idx.kspace_encode_step_1 - layout.kspace_centre[1] + layout.encoded[1] / 2;
    const int partition =
        head.idx.kspace_encode_step_2 - layout.kspace_centre[2] + layout.encoded[2] / 2;
    if (row < 0 || row >= layout.encoded[1] || partition < 0 || partition >= layout.encoded[2])
      complain("has inconsistent limits: " + acquisition_name(i) + " fills line " +
               std::to_string(head.idx.kspace_encode_step_1) + ", partition " +
               std::to_string(head.idx.kspace_encode_step_2) + ", outside the encoded matrix of " +
               std::to_string(layout.encoded[1]) + " lines and " +
               std::to_string(layout.encoded[2]) + " partitions about the centre " +
               std::to_string(layout.kspace_centre[1]) + ", " +
               std::to_string(layout.kspace_centre[2]));
    if (!readout_placement(head, layout.encoded[0]))
      complain("has inconsistent limits: " + acquisition_name(i) + " holds " +
               std::to_string(head.number_of_samples) + " samples (" +
               std::to_string(head.discard_pre + head.discard_post) +
               " to discard), more than the encoded read-out of " +
               std::to_string(layout.encoded[0]) + " samples");
    if (!filled.insert({layout.frame_of(head.idx), head.idx.average, partition, row}).second)
      complain("has no counters that tell its lines apart: " + acquisition_name(i) +
               " fills line " + std::to_string(head.idx.kspace_encode_step_1) + ", partition " +
               std::to_string(head.idx.kspace_encode_step_2) + " of slice " +
               std::to_string(head.idx.slice) + ", contrast " + std::to_string(head.idx.contrast) +
               ", repetition " + std::to_string(head.idx.repetition) +
               ", which an earlier acquisition filled already");
  }
  // The recon space's voxel sets the transform length (zero-filled interpolation where it is
  // finer); its field of view the part of the image kept (oversampling removed).
  for (int a = 0; a < 3; ++a) {
    const double recon_voxel = layout.image_fov_mm[a] / layout.image[a];
    const int length = static_cast<int>(std::lround(layout.encoded_fov_mm[a] / recon_voxel));
    layout.transform[a] =
        a == 2 && layout.encoded[2] == 1 ? 1 : std::max(layout.encoded[a], length);
    layout.image[a] = std::max(
        1, std::min(layout.transform[a],
                    static_cast<int>(std::lround(layout.image_fov_mm[a] * layout.transform[a] /
                                                 layout.encoded_fov_mm[a]))));
  }
}

// Non-Cartesian: trajectories of one dimension count on every acquisition, gridded onto the
// encoded matrix; trajectories within +-0.5 are taken as normalised to it (as Gadgetron writes
// them), others as cycles per field of view.
void plan_noncartesian(const MrdScan &scan, ImageLayout &layout, const Complaint &complain) {
  const std::size_t first = layout.used.front();
  layout.trajectory_dimensions = scan.acquisitions[first].getHead().trajectory_dimensions;
  float largest = 0.0f;
  for (std::size_t i : layout.used) {
    const ISMRMRD::Acquisition &acq = scan.acquisitions[i];
    const ISMRMRD::AcquisitionHeader head = acq.getHead();
    if (head.trajectory_dimensions == 0)
      complain("has no trajectory for its non-Cartesian data: " + acquisition_name(i) +
               " has trajectory_dimensions 0");
    if (head.trajectory_dimensions != layout.trajectory_dimensions ||
        layout.trajectory_dimensions < 2 || layout.trajectory_dimensions > 3)
      complain("has trajectories of " + std::to_string(head.trajectory_dimensions) +
               " dimensions (" + acquisition_name(i) + "), where 2 or 3 for all are needed");
    const float *traj = acq.getTrajPtr();
    for (std::size_t k = 0; k < std::size_t{head.number_of_samples} * head.trajectory_dimensions;
         ++k) {
      if (!std::isfinite(traj[k]))
        complain("has a trajectory that is not finite (" + acquisition_name(i) + ")");
      largest = std::max(largest, std::abs(traj[k]));
    }
  }
  if (layout.trajectory_dimensions == 2)
    layout.encoded[2] = layout.image[2] = 1;
  const bool normalised = largest <= 0.5f + 1e-4f &&
                          *std::max_element(layout.encoded.begin(), layout.encoded.end()) > 4;
  for (int a = 0; a < 3; ++a) {
    layout.trajectory_cells[a] = normalised ? layout.encoded[a] : 1.0;
    layout.transform[a] = layout.encoded[a];
    layout.image[a] = std::min(
        layout.encoded[a], static_cast<int>(std::lround(layout.encoded[a] * layout.image_fov_mm[a] /
                                                        layout.encoded_fov_mm[a])));
  }
}

void set_voxels(ImageLayout &layout) {
  for (int a = 0; a < 3; ++a)
    layout.voxel_mm[a] = layout.encoded_fov_mm[a] / layout.transform[a];
  if (layout.transform[2] == 1) {
    layout.voxel_mm[2] = layout.encoded_fov_mm[2];
    // A stack of 2D slices: the distance from one slice centre to the next.
    std::vector<double> along;
    for (const std::array<double, 3> &p : layout.slice_position_mm)
      along.push_back(p[2]);
    std::sort(along.begin(), along.end());
    double spacing = 0.0;
    for (std::size_t s = 1; s < along.size(); ++s)
      if (along[s] - along[s - 1] > 1e-6)
        spacing =
            spacing > 0 ? std::min(spacing, along[s] - along[s - 1]) : along[s] - along[s - 1];
    if (spacing > 0)
      layout.voxel_mm[2] = spacing;
  }
}

} // namespace

std::optional<ReadoutPlacement> readout_placement(const ISMRMRD::AcquisitionHeader &head,
                                                  int columns) {
  ReadoutPlacement p;
  p.first = head.discard_pre;
  p.last = static_cast<int>(head.number_of_samples) - 1 - head.discard_post;
  p.direction = has(head, ISMRMRD::ISMRMRD_ACQ_IS_REVERSE) ? -1 : 1;
  p.columns = columns;
  if (p.last < p.first || p.last - p.first >= columns)
    return std::nullopt;
  const auto inside = [&](int centre) {
    const int a = p.direction * (p.first - centre) + columns / 2;
    const int b = p.direction * (p.last - centre) + columns / 2;
    return std::min(a, b) >= 0 && std::max(a, b) < columns;
  };
  p.centre = head.center_sample;
  if (!inside(p.centre) && head.center_sample == 0 && inside(head.number_of_samples / 2))
    p.centre = head.number_of_samples / 2;
  return p;
}

bool is_image_data(const ISMRMRD::AcquisitionHeader &head) {
  using namespace ISMRMRD;
  for (Flag f : {ISMRMRD_ACQ_IS_NOISE_MEASUREMENT, ISMRMRD_ACQ_IS_PARALLEL_CALIBRATION,
                 ISMRMRD_ACQ_IS_NAVIGATION_DATA, ISMRMRD_ACQ_IS_PHASECORR_DATA,
                 ISMRMRD_ACQ_IS_HPFEEDBACK_DATA, ISMRMRD_ACQ_IS_DUMMYSCAN_DATA,
                 ISMRMRD_ACQ_IS_RTFEEDBACK_DATA, ISMRMRD_ACQ_IS_SURFACECOILCORRECTIONSCAN_DATA,
                 ISMRMRD_ACQ_IS_PHASE_STABILIZATION_REFERENCE, ISMRMRD_ACQ_IS_PHASE_STABILIZATION})
    if (has(head, f))
      return false;
  return head.encoding_space_ref == 0 && head.number_of_samples > 0 && head.active_channels > 0;
}

int ImageLayout::frame_of(const ISMRMRD::EncodingCounters &idx) const {
  const int repetition = (idx.repetition * sets + idx.set) * phases + idx.phase;
  return (repetition * contrasts + idx.contrast) * slices + idx.slice;
}

ImageLayout plan_images(const MrdScan &scan) {
  const Complaint complain(scan);
  if (scan.header.encoding.empty())
    complain("has a header without an encoding");
  if (scan.acquisitions.empty())
    complain("holds no acquisitions");
  const ISMRMRD::Encoding &e = scan.header.encoding[0];
  ImageLayout layout;
  for (std::size_t i = 0; i < scan.acquisitions.size(); ++i) {
    if (is_image_data(scan.acquisitions[i].getHead()))
      layout.used.push_back(i);
    else
      ++layout.left_out;
  }
  if (layout.used.empty())
    complain("holds no image data: its " + std::to_string(scan.acquisitions.size()) +
             " acquisitions are all noise, navigator, calibration or other non-image data");
  layout.coils = scan.acquisitions[layout.used.front()].getHead().active_channels;
  for (std::size_t i : layout.used)
    if (scan.acquisitions[i].getHead().active_channels != layout.coils)
      complain("has acquisitions of different channel counts: " + acquisition_name(i) + " has " +
               std::to_string(scan.acquisitions[i].getHead().active_channels) + ", " +
               acquisition_name(layout.used.front()) + " " + std::to_string(layout.coils));
  layout.encoded = matrix_of(e.encodedSpace.matrixSize);
  layout.image = matrix_of(e.reconSpace.matrixSize);
  layout.encoded_fov_mm = fov_of(e.encodedSpace.fieldOfView_mm);
  layout.image_fov_mm = fov_of(e.reconSpace.fieldOfView_mm);
  for (int a = 0; a < 3; ++a) {
    if (layout.encoded[a] < 1 || !(layout.encoded_fov_mm[a] > 0))
      complain("has an encoded space of no size (matrix " + std::to_string(layout.encoded[a]) +
               ", field of view " + std::to_string(layout.encoded_fov_mm[a]) + " mm along " +
               "xyz"[a] + ")");
    if (layout.image[a] < 1 || !(layout.image_fov_mm[a] > 0)) { // no recon space: the encoded one
      layout.image[a] = layout.encoded[a];
      layout.image_fov_mm[a] = layout.encoded_fov_mm[a];
    }
  }
  bool trajectories = false;
  for (std::size_t i : layout.used)
    trajectories = trajectories || scan.acquisitions[i].getHead().trajectory_dimensions > 0;
  layout.cartesian = e.trajectory == ISMRMRD::TrajectoryType::CARTESIAN ||
                     (e.trajectory == ISMRMRD::TrajectoryType::EPI && !trajectories);
  check_limits(scan, layout, complain);
  count_frames(scan, layout);
  if (layout.cartesian)
    plan_cartesian(scan, layout, complain);
  else
    plan_noncartesian(scan, layout, complain);
  const ISMRMRD::AcquisitionHeader first = scan.acquisitions[layout.used.front()].getHead();
  // Copies: the header is packed, so a pointer to its arrays may be misaligned.
  const std::array<std::array<float, 3>, 3> given{
      {{first.read_dir[0], first.read_dir[1], first.read_dir[2]},
       {first.phase_dir[0], first.phase_dir[1], first.phase_dir[2]},
       {first.slice_dir[0], first.slice_dir[1], first.slice_dir[2]}}};
  for (int d = 0; d < 3; ++d)
    if (std::hypot(given[d][0], given[d][1], given[d][2]) > 0.5f)
      layout.directions[d] = {given[d][0], given[d][1], given[d][2]};
  set_voxels(layout);
  return layout;
}

Affine image_affine(const ImageLayout &layout) {
  Affine m{};
  const std::array<double, 3> &centre = layout.slice_position_mm.front();
  const bool stack = layout.image[2] == 1 && layout.slices > 1;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      m[r][c] = layout.directions[c][r] * layout.voxel_mm[c];
    if (stack)
      m[r][2] = layout.slice_position_mm[1][r] - layout.slice_position_mm[0][r];
    m[r][3] = centre[r] - m[r][0] * (layout.image[0] / 2) - m[r][1] * (layout.image[1] / 2) -
              m[r][2] * (layout.image[2] / 2);
  }
  return m;
}

} // namespace recon
