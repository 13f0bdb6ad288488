#include "signal_out/encoding_plan.hpp"

#include "common/physical_constants.hpp"
#include "signal_out/encoding_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace vortiq {
namespace {

using namespace encoding;

// A read-out along x only, gradients steady: its samples lie on one Cartesian line. A scan is
// Cartesian when every window is; otherwise every window carries its trajectory (a radial spoke
// along x is one line of a radial scan, not a Cartesian one).
bool is_cartesian_line(const AcquisitionWindow &w) {
  return w.steady && w.gradient[1] == 0.0 && w.gradient[2] == 0.0;
}

// The read-out's field of view is that of one k-space step per sample; one an integer two or more
// times the phase-encoding field of view is taken as oversampling, which the reconstruction
// removes.
int readout_oversampling(double fov_read, double fov_phase) {
  if (!(fov_phase > 0))
    return 1;
  const double ratio = fov_read / fov_phase;
  const double whole = std::round(ratio);
  return whole >= 2 && std::abs(ratio - whole) <= 0.01 * whole ? static_cast<int>(whole) : 1;
}

ISMRMRD::MatrixSize matrix(long x, long y, long z) {
  return ISMRMRD::MatrixSize(count16(x, "samples per line"), count16(y, "lines"),
                             count16(z, "partitions"));
}

// The extent along z of one 2D slice: the object's voxel, else 1 mm.
double slice_thickness(const ObjectExtent &object) {
  return object.known() && object.dim.z > 0 ? object.fov_mm.z / object.dim.z : 1.0;
}

// One phase-encoding axis of a Cartesian scan: each window's counter, the symmetric matrix
// about the counter of k = 0, and the field of view of one step.
struct EncodingAxis {
  std::vector<long> counter;
  long size = 1, centre = 0, min = 0, max = 0;
  double step = 0.0; // cycles per mm
};

// From the label where every window names it (k = 0 at the counter of the window nearest it),
// else from the steps; none when the steps are not regular and no label says them.
std::optional<EncodingAxis> encoding_axis(const Windows &data, const std::vector<double> &k,
                                          Label label) {
  const Steps steps = steps_of(k);
  EncodingAxis axis;
  axis.step = steps.step;
  if (all_name(data, label)) {
    std::size_t nearest = 0;
    for (std::size_t i = 0; i < k.size(); ++i) {
      axis.counter.push_back(data[i]->labels.value(label));
      if (std::abs(k[i]) < std::abs(k[nearest]))
        nearest = i;
    }
    axis.centre = axis.counter[nearest];
  } else if (steps.regular) {
    axis.counter = steps.index; // about 0, moved to the matrix below
  } else {
    return std::nullopt;
  }
  const auto [first, last] = std::minmax_element(axis.counter.begin(), axis.counter.end());
  const long low = *first, high = *last;
  // A symmetric matrix about k = 0 holds every counter: partial Fourier keeps its full matrix.
  axis.size = low == high ? 1 : 2 * std::max(axis.centre - low, high - axis.centre + 1);
  // Derived counters count from k = 0: moved to count from the matrix's first line.
  const long shift = all_name(data, label) ? 0 : axis.size / 2;
  for (long &c : axis.counter)
    c += shift;
  axis.centre += shift;
  axis.min = low + shift;
  axis.max = high + shift;
  return axis;
}

// Lines and partitions, and the encoded and reconstructed spaces they span. False (nothing set)
// when they are neither regular steps nor labelled: the scan is then non-Cartesian.
bool plan_cartesian(EncodingPlan &plan, const Windows &data, const ObjectExtent &object) {
  std::vector<double> ky, kz;
  long half_x = 1;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    const std::uint16_t c = plan.acquisitions[i].centre_sample = centre_sample(w, true);
    ky.push_back(k_at(w, c, 1));
    kz.push_back(k_at(w, c, 2));
    half_x = std::max({half_x, static_cast<long>(c), static_cast<long>(w.points) - c});
  }
  const std::optional<EncodingAxis> lines = encoding_axis(data, ky, Label::LIN);
  const std::optional<EncodingAxis> partitions = encoding_axis(data, kz, Label::PAR);
  if (!lines || !partitions)
    return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    plan.acquisitions[i].idx.kspace_encode_step_1 = count16(lines->counter[i], "lines");
    plan.acquisitions[i].idx.kspace_encode_step_2 = count16(partitions->counter[i], "partitions");
  }
  const double read_step = readout_step(*data.front());
  const double fov_x = read_step > 0 ? 1.0 / read_step : 0.0;
  const double fov_y = lines->step > 0 ? 1.0 / lines->step : fov_x;
  const double fov_z = partitions->step > 0 ? 1.0 / partitions->step : slice_thickness(object);
  const long nx = 2 * half_x, ny = lines->size, nz = partitions->size;
  ISMRMRD::Encoding &e = plan.encoding;
  e.encodedSpace.matrixSize = matrix(nx, ny, nz);
  e.encodedSpace.fieldOfView_mm = ISMRMRD::FieldOfView_mm{
      static_cast<float>(fov_x), static_cast<float>(fov_y), static_cast<float>(fov_z)};
  const int oversampling = readout_oversampling(fov_x, ny > 1 ? fov_y : 0.0);
  e.reconSpace.matrixSize =
      matrix(std::max<long>(1, std::lround(double(nx) / oversampling)), ny, nz);
  e.reconSpace.fieldOfView_mm = e.encodedSpace.fieldOfView_mm;
  e.reconSpace.fieldOfView_mm.x = static_cast<float>(fov_x / oversampling);
  e.encodingLimits.kspace_encoding_step_0 =
      ISMRMRD::Limit(0, count16(nx - 1, "samples per line"), count16(nx / 2, "samples per line"));
  e.encodingLimits.kspace_encoding_step_1 = ISMRMRD::Limit(
      count16(lines->min, "lines"), count16(lines->max, "lines"), count16(lines->centre, "lines"));
  e.encodingLimits.kspace_encoding_step_2 =
      ISMRMRD::Limit(count16(partitions->min, "partitions"), count16(partitions->max, "partitions"),
                     count16(partitions->centre, "partitions"));
  e.trajectory = ISMRMRD::TrajectoryType::CARTESIAN;
  return true;
}

// The field of view of a non-Cartesian image: the object's, else the Nyquist field of the
// read-out's sample spacing at the first window's centre.
Double3 noncartesian_fov(const Windows &data, const ObjectExtent &object) {
  if (object.known())
    return object.fov_mm;
  const double step = readout_step(*data.front());
  if (!(step > 0))
    throw std::runtime_error("The field of view of this non-Cartesian scan is unknown: its "
                             "read-out does not move through k-space; give the field of view.");
  return {1.0 / step, 1.0 / step, 1.0 / step};
}

// Every window carries its trajectory in cycles per field of view; the matrix holds the largest
// k of each axis.
void plan_noncartesian(EncodingPlan &plan, const Windows &data, const ObjectExtent &object) {
  plan.cartesian = false;
  const Double3 fov = noncartesian_fov(data, object);
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 3> largest{0.0, 0.0, 0.0}, lowest{inf, inf, inf}, highest{-inf, -inf, -inf};
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    plan.acquisitions[i].centre_sample = centre_sample(w, false);
    for (std::size_t s = 0; s < w.k.size(); ++s)
      for (int a = 0; a < 3; ++a) {
        const double k = k_at(w, s, a);
        const auto u = static_cast<std::size_t>(a);
        largest[u] = std::max(largest[u], std::abs(k));
        lowest[u] = std::min(lowest[u], k);
        highest[u] = std::max(highest[u], k);
      }
  }
  const double fovs[3] = {fov.x, fov.y, fov.z};
  // z counts in a volume only: a phantom one voxel deep has nothing to resolve along it, and a
  // 2D read-out keeps its kz (slice rephasers, spoilers) constant.
  const bool volume =
      (highest[2] - lowest[2]) * fov.z >= 0.5 && (!object.known() || object.dim.z > 1);
  plan.trajectory_dimensions = volume ? 3 : 2;
  long n[3] = {1, 1, 1};
  for (int a = 0; a < plan.trajectory_dimensions; ++a) {
    const auto u = static_cast<std::size_t>(a);
    n[a] = std::max<long>(2, 2 * static_cast<long>(std::ceil(largest[u] * fovs[a] - 1e-6)));
    plan.kspace_scale[u] = gyromagnetic_ratio * 1e-6 * fovs[a];
  }
  ISMRMRD::Encoding &e = plan.encoding;
  e.encodedSpace.matrixSize = matrix(n[0], n[1], n[2]);
  e.encodedSpace.fieldOfView_mm =
      ISMRMRD::FieldOfView_mm{static_cast<float>(fov.x), static_cast<float>(fov.y),
                              static_cast<float>(volume ? fov.z : slice_thickness(object))};
  e.reconSpace = e.encodedSpace;
  e.trajectory = ISMRMRD::TrajectoryType::OTHER;
}

// Slices, echoes and repetitions from the windows; non-Cartesian windows (spokes, interleaves)
// counted as lines within their slice, echo and repetition unless labels count them. Windows
// that hold no image data by their labels take no part.
void derive_frames(EncodingPlan &plan, const Windows &data) {
  const Slices slices = slices_of(data);
  Occurrences<std::tuple<std::int64_t, long, Fingerprint>> echoes;
  Occurrences<std::tuple<long, long, Fingerprint>> repeats;
  Occurrences<std::tuple<long, long, long>> spokes;
  const bool labelled_lines = all_name(data, Label::LIN);
  long top_spoke = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    PlacedAcquisition &a = plan.acquisitions[i];
    const long slice = slices.index[i];
    a.idx.slice = count16(slice, "slices");
    a.position = slices.position[i];
    if (plan.cartesian && w.gradient[0] < 0.0)
      a.flags |= std::uint64_t{1} << (ISMRMRD::ISMRMRD_ACQ_IS_REVERSE - 1);
    if (auxiliary(w))
      continue;
    const Fingerprint f =
        fingerprint(w, plan.cartesian, a.idx.kspace_encode_step_1, a.idx.kspace_encode_step_2);
    const long contrast = echoes.next({w.excitation, slice, f});
    const long repetition = repeats.next({slice, contrast, f});
    a.idx.contrast = count16(contrast, "echoes");
    a.idx.repetition = count16(repetition, "repetitions");
    if (!plan.cartesian) {
      const long spoke =
          labelled_lines ? w.labels.value(Label::LIN) : spokes.next({slice, contrast, repetition});
      a.idx.kspace_encode_step_1 = count16(spoke, "lines");
      top_spoke = std::max(top_spoke, spoke);
    }
  }
  if (!plan.cartesian)
    plan.encoding.encodingLimits.kspace_encoding_step_1 =
        ISMRMRD::Limit(0, count16(top_spoke, "lines"), 0);
}

} // namespace

EncodingPlan plan_encoding(const std::vector<AcquisitionWindow> &windows, std::size_t complete,
                           const ObjectExtent &object) {
  EncodingPlan plan;
  Windows data;
  std::size_t sample = 0;
  for (std::size_t i = 0; i < complete; ++i) {
    const AcquisitionWindow &w = windows[i];
    if (w.points > 0) {
      PlacedAcquisition a;
      a.window = i;
      a.first_sample = sample;
      plan.acquisitions.push_back(a);
      data.push_back(&w);
      plan.cartesian = plan.cartesian && is_cartesian_line(w);
    }
    sample += static_cast<std::size_t>(std::max(w.points, 0));
  }
  if (data.empty()) {
    plan.encoding.trajectory = ISMRMRD::TrajectoryType::CARTESIAN;
    return plan;
  }
  if (!plan.cartesian || !plan_cartesian(plan, data, object))
    plan_noncartesian(plan, data, object);
  derive_frames(plan, data);
  apply_labels(plan, data);
  set_group_flags_and_limits(plan);
  find_receiver_centring(plan, data);
  return plan;
}

} // namespace vortiq
