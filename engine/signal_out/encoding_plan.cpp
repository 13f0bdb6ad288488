#include "signal_out/encoding_plan.hpp"

#include "common/physical_constants.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace vortiq {
namespace {

// Cycles per millimetre per unit of gradient moment (mT/m us).
constexpr double cycles_per_mm = gyromagnetic_ratio * 1e-6;

// The format counts in 16 bits.
constexpr long max_count = std::numeric_limits<std::uint16_t>::max();

// A read-out along x only, gradients steady: its samples lie on one Cartesian line. A scan is
// Cartesian when every window is; otherwise every window carries its trajectory (a radial spoke
// along x is one line of a radial scan, not a Cartesian one).
bool is_cartesian_line(const AcquisitionWindow &w) {
  return w.steady && w.gradient[1] == 0.0 && w.gradient[2] == 0.0;
}

double k_of(const AcquisitionWindow &w, std::size_t s, int axis) {
  return w.k[s][static_cast<std::size_t>(axis)] * cycles_per_mm;
}

// The sample nearest the k-space centre: the echo of a read-out, the centre of a spoke.
std::uint16_t centre_sample(const AcquisitionWindow &w, bool cartesian) {
  std::size_t best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < w.k.size(); ++s) {
    const double kx = k_of(w, s, 0), ky = k_of(w, s, 1), kz = k_of(w, s, 2);
    const double d = cartesian ? std::abs(kx) : std::sqrt(kx * kx + ky * ky + kz * kz);
    if (d < best_distance) {
      best_distance = d;
      best = s;
    }
  }
  return static_cast<std::uint16_t>(best);
}

// The k-space distance between the centre sample and its neighbour (after it, or before it at
// the window's end), cycles per mm: one step of the read-out.
double readout_step(const AcquisitionWindow &w) {
  const std::size_t c = centre_sample(w, false);
  const std::size_t next = c + 1 < w.k.size() ? c + 1 : (c > 0 ? c - 1 : c);
  double step = 0.0;
  for (int a = 0; a < 3; ++a)
    step += std::pow(k_of(w, next, a) - k_of(w, c, a), 2);
  return std::sqrt(step);
}

// Values on a regular grid: each a whole multiple of the smallest gap between distinct values
// (values within a millionth of the largest one count as one). A single distinct value has step
// 0 and index 0. None when some value lies off the grid.
struct Steps {
  double step = 0.0;
  std::vector<long> index;
  long min = 0, max = 0;
};

std::optional<Steps> regular_steps(const std::vector<double> &values) {
  double largest = 0.0;
  for (double v : values)
    largest = std::max(largest, std::abs(v));
  const double tolerance = 1e-6 * largest + 1e-12;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  Steps steps;
  steps.step = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i] - sorted[i - 1] > tolerance)
      steps.step = std::min(steps.step, sorted[i] - sorted[i - 1]);
  if (!std::isfinite(steps.step)) { // one value: no encoding along this axis
    steps.step = 0.0;
    steps.index.assign(values.size(), 0);
    return steps;
  }
  for (double v : values) {
    const double n = v / steps.step;
    if (std::abs(n - std::round(n)) > 0.02 || std::abs(n) > static_cast<double>(max_count))
      return std::nullopt;
    steps.index.push_back(std::lround(n));
  }
  steps.min = *std::min_element(steps.index.begin(), steps.index.end());
  steps.max = *std::max_element(steps.index.begin(), steps.index.end());
  return steps;
}

// A symmetric encoding matrix holding every index: k = 0 at its centre n / 2, so that a
// partial-Fourier acquisition keeps its full matrix.
long symmetric_size(const Steps &s) {
  if (s.step == 0.0)
    return 1;
  return 2 * std::max(-s.min, s.max + 1);
}

// Slice positions: where the last excitation's frequency offset puts its slice along the
// gradient it plays under (mm from the centre), distinct positions counted from the lowest.
struct Slices {
  std::vector<long> index;                    // per data window
  std::vector<std::array<float, 3>> position; // per data window
};

Slices slices_of(const std::vector<const AcquisitionWindow *> &data) {
  Slices slices;
  std::vector<double> along;
  for (const AcquisitionWindow *w : data) {
    const Moment &g = w->excitation_gradient;
    const double magnitude = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    // f = gamma G z: kilohertz from mT/m and mm.
    const double z = magnitude > 0 ? w->excitation_carrier.frequency_khz /
                                         (gyromagnetic_ratio * 1e-3 * magnitude)
                                   : 0.0;
    along.push_back(z);
    std::array<float, 3> p{0.0f, 0.0f, 0.0f};
    if (magnitude > 0)
      for (int a = 0; a < 3; ++a)
        p[static_cast<std::size_t>(a)] =
            static_cast<float>(z * g[static_cast<std::size_t>(a)] / magnitude);
    slices.position.push_back(p);
  }
  std::vector<double> distinct = along;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end(),
                             [](double a, double b) { return b - a < 1e-3; }),
                 distinct.end());
  for (double z : along) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), z - 1e-3);
    slices.index.push_back(static_cast<long>(at - distinct.begin()));
  }
  return slices;
}

// What says "this window samples the same k-space as that one": the line and partition of a
// Cartesian window, the rounded k of a non-Cartesian window's first, middle and last samples.
using Fingerprint = std::array<long, 9>;

Fingerprint fingerprint(const AcquisitionWindow &w, bool cartesian, long line, long partition) {
  if (cartesian)
    return {line, partition, 0, 0, 0, 0, 0, 0, 0};
  Fingerprint f{};
  const std::size_t samples[3] = {0, w.k.size() / 2, w.k.size() - 1};
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a)
      f[static_cast<std::size_t>(3 * i + a)] = std::lround(k_of(w, samples[i], a) * 1e5);
  return f;
}

// Occurrences of a key so far: 0 for its first, 1 for the next, ...
template <class Key> class Occurrences {
public:
  long next(const Key &key) { return counts_[key]++; }

private:
  std::map<Key, long> counts_;
};

std::uint16_t count16(long value, const char *what) {
  if (value < 0 || value > max_count)
    throw std::runtime_error(std::string("ISMRMRD holds at most 65535 ") + what +
                             " (16-bit counts); this scan has " + std::to_string(value + 1) + ".");
  return static_cast<std::uint16_t>(value);
}

ISMRMRD::Limit limit_of(long maximum, long centre, const char *what) {
  return ISMRMRD::Limit(0, count16(maximum, what), count16(centre, what));
}

double wrapped(double radians) { return std::remainder(radians, 2 * pi); }

// The receiver centring of the example sequences (sequence_blocks.py): a receiver frequency of
// half the sampling rate on every window, and a receiver phase that follows the excitation's
// plus pi where line + partition is odd.
void find_receiver_centring(EncodingPlan &plan,
                            const std::vector<const AcquisitionWindow *> &data) {
  if (!plan.cartesian || data.empty())
    return;
  bool read = true, phase = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    read = read && std::abs(std::abs(w.frequency * w.pitch * 1e-3) - 0.5) < 1e-9;
    const ISMRMRD::EncodingCounters &idx = plan.acquisitions[i].idx;
    const double expected = (idx.kspace_encode_step_1 + idx.kspace_encode_step_2) % 2 ? pi : 0.0;
    phase = phase && std::abs(wrapped(w.phase - w.excitation_carrier.phase - expected)) < 1e-6;
  }
  plan.undo_read_centring = read;
  plan.undo_phase_centring = phase;
}

// Groups of acquisitions that a reconstruction completes together get their first and last
// flags: a slice (of one contrast, repetition, ...) and a repetition.
void set_group_flags(std::vector<PlacedAcquisition> &acquisitions) {
  using SliceKey = std::tuple<int, int, int, int, int, int>;
  std::map<SliceKey, std::pair<std::size_t, std::size_t>> slices;
  std::map<int, std::pair<std::size_t, std::size_t>> repetitions;
  for (std::size_t i = 0; i < acquisitions.size(); ++i) {
    const ISMRMRD::EncodingCounters &c = acquisitions[i].idx;
    const SliceKey key{c.slice, c.contrast, c.repetition, c.average, c.set, c.phase};
    slices.try_emplace(key, i, i).first->second.second = i;
    repetitions.try_emplace(c.repetition, i, i).first->second.second = i;
  }
  const auto flag = [&](std::size_t i, ISMRMRD::ISMRMRD_AcquisitionFlags f) {
    acquisitions[i].flags |= std::uint64_t{1} << (f - 1);
  };
  for (const auto &[key, ends] : slices) {
    flag(ends.first, ISMRMRD::ISMRMRD_ACQ_FIRST_IN_SLICE);
    flag(ends.second, ISMRMRD::ISMRMRD_ACQ_LAST_IN_SLICE);
  }
  for (const auto &[key, ends] : repetitions) {
    flag(ends.first, ISMRMRD::ISMRMRD_ACQ_FIRST_IN_REPETITION);
    flag(ends.second, ISMRMRD::ISMRMRD_ACQ_LAST_IN_REPETITION);
  }
  if (!acquisitions.empty())
    flag(acquisitions.size() - 1, ISMRMRD::ISMRMRD_ACQ_LAST_IN_MEASUREMENT);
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

// Lines and partitions by their phase-encoding steps, and the encoded and reconstructed spaces
// they span. False (nothing set) when the steps are not regular: the scan is then non-Cartesian.
bool plan_cartesian(EncodingPlan &plan, const std::vector<const AcquisitionWindow *> &data,
                    const ObjectExtent &object) {
  std::vector<double> ky, kz;
  long half_x = 1;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    const std::uint16_t c = plan.acquisitions[i].centre_sample = centre_sample(w, true);
    ky.push_back(k_of(w, c, 1));
    kz.push_back(k_of(w, c, 2));
    half_x = std::max({half_x, static_cast<long>(c), static_cast<long>(w.points) - c});
  }
  const std::optional<Steps> lines = regular_steps(ky), partitions = regular_steps(kz);
  if (!lines || !partitions)
    return false;
  const long ny = symmetric_size(*lines), nz = symmetric_size(*partitions);
  for (std::size_t i = 0; i < data.size(); ++i) {
    plan.acquisitions[i].idx.kspace_encode_step_1 = count16(lines->index[i] + ny / 2, "lines");
    plan.acquisitions[i].idx.kspace_encode_step_2 =
        count16(partitions->index[i] + nz / 2, "partitions");
  }
  const AcquisitionWindow &first = *data.front();
  const double read_step = readout_step(first);
  const double fov_x = read_step > 0 ? 1.0 / read_step : 0.0;
  const double fov_y = lines->step > 0 ? 1.0 / lines->step : fov_x;
  const double fov_z = partitions->step > 0 ? 1.0 / partitions->step : slice_thickness(object);
  const long nx = 2 * half_x;
  ISMRMRD::Encoding &e = plan.encoding;
  e.encodedSpace.matrixSize = matrix(nx, ny, nz);
  e.encodedSpace.fieldOfView_mm = ISMRMRD::FieldOfView_mm{
      static_cast<float>(fov_x), static_cast<float>(fov_y), static_cast<float>(fov_z)};
  const int oversampling = readout_oversampling(fov_x, ny > 1 ? fov_y : 0.0);
  e.reconSpace.matrixSize =
      matrix(std::max<long>(1, std::lround(double(nx) / oversampling)), ny, nz);
  e.reconSpace.fieldOfView_mm = e.encodedSpace.fieldOfView_mm;
  e.reconSpace.fieldOfView_mm.x = static_cast<float>(fov_x / oversampling);
  e.encodingLimits.kspace_encoding_step_0 = limit_of(nx - 1, nx / 2, "samples per line");
  e.encodingLimits.kspace_encoding_step_1 =
      ISMRMRD::Limit(count16(lines->min + ny / 2, "lines"), count16(lines->max + ny / 2, "lines"),
                     count16(ny / 2, "lines"));
  e.encodingLimits.kspace_encoding_step_2 = ISMRMRD::Limit(
      count16(partitions->min + nz / 2, "partitions"),
      count16(partitions->max + nz / 2, "partitions"), count16(nz / 2, "partitions"));
  e.trajectory = ISMRMRD::TrajectoryType::CARTESIAN;
  return true;
}

// The field of view of a non-Cartesian image: the object's, else the Nyquist field of the
// read-out's sample spacing at the first window's centre.
Double3 noncartesian_fov(const std::vector<const AcquisitionWindow *> &data,
                         const ObjectExtent &object) {
  if (object.known())
    return object.fov_mm;
  const double step = readout_step(*data.front());
  if (!(step > 0))
    throw std::runtime_error("The field of view of this non-Cartesian scan is unknown: its "
                             "read-out does not move through k-space; give the field of view.");
  return {1.0 / step, 1.0 / step, 1.0 / step};
}

// Every window carries its trajectory in cycles per field of view; the matrix holds the largest
// k of each axis; spokes are counted within their slice, echo and repetition.
void plan_noncartesian(EncodingPlan &plan, const std::vector<const AcquisitionWindow *> &data,
                       const ObjectExtent &object) {
  plan.cartesian = false;
  const Double3 fov = noncartesian_fov(data, object);
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 3> largest{0.0, 0.0, 0.0}, lowest{inf, inf, inf}, highest{-inf, -inf, -inf};
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    plan.acquisitions[i].centre_sample = centre_sample(w, false);
    for (std::size_t s = 0; s < w.k.size(); ++s)
      for (int a = 0; a < 3; ++a) {
        const double k = k_of(w, s, a);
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
    n[a] = std::max<long>(
        2, 2 * static_cast<long>(std::ceil(largest[static_cast<std::size_t>(a)] * fovs[a] - 1e-6)));
    plan.kspace_scale[static_cast<std::size_t>(a)] = cycles_per_mm * fovs[a];
  }
  ISMRMRD::Encoding &e = plan.encoding;
  e.encodedSpace.matrixSize = matrix(n[0], n[1], n[2]);
  e.encodedSpace.fieldOfView_mm =
      ISMRMRD::FieldOfView_mm{static_cast<float>(fov.x), static_cast<float>(fov.y),
                              static_cast<float>(volume ? fov.z : slice_thickness(object))};
  e.reconSpace = e.encodedSpace;
  e.trajectory = ISMRMRD::TrajectoryType::OTHER;
}

} // namespace

EncodingPlan plan_encoding(const std::vector<AcquisitionWindow> &windows, std::size_t complete,
                           const ObjectExtent &object) {
  EncodingPlan plan;
  std::vector<const AcquisitionWindow *> data;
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

  const Slices slices = slices_of(data);
  Occurrences<std::tuple<std::int64_t, long, Fingerprint>> echoes;
  Occurrences<std::tuple<long, long, Fingerprint>> repeats;
  Occurrences<std::tuple<long, long, long>> spokes;
  long top_slice = 0, top_contrast = 0, top_repetition = 0, top_spoke = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const AcquisitionWindow &w = *data[i];
    PlacedAcquisition &a = plan.acquisitions[i];
    const long slice = slices.index[i];
    const Fingerprint f =
        fingerprint(w, plan.cartesian, a.idx.kspace_encode_step_1, a.idx.kspace_encode_step_2);
    const long contrast = echoes.next({w.excitation, slice, f});
    const long repetition = repeats.next({slice, contrast, f});
    a.idx.slice = count16(slice, "slices");
    a.idx.contrast = count16(contrast, "echoes");
    a.idx.repetition = count16(repetition, "repetitions");
    a.position = slices.position[i];
    if (!plan.cartesian) {
      const long spoke = spokes.next({slice, contrast, repetition});
      a.idx.kspace_encode_step_1 = count16(spoke, "lines");
      top_spoke = std::max(top_spoke, spoke);
    }
    if (plan.cartesian && w.gradient[0] < 0.0)
      a.flags |= std::uint64_t{1} << (ISMRMRD::ISMRMRD_ACQ_IS_REVERSE - 1);
    top_slice = std::max(top_slice, slice);
    top_contrast = std::max(top_contrast, contrast);
    top_repetition = std::max(top_repetition, repetition);
  }
  ISMRMRD::EncodingLimits &limits = plan.encoding.encodingLimits;
  if (!plan.cartesian)
    limits.kspace_encoding_step_1 = limit_of(top_spoke, 0, "lines");
  limits.slice = limit_of(top_slice, 0, "slices");
  limits.contrast = limit_of(top_contrast, 0, "echoes");
  limits.repetition = limit_of(top_repetition, 0, "repetitions");
  set_group_flags(plan.acquisitions);
  find_receiver_centring(plan, data);
  return plan;
}

} // namespace vortiq
