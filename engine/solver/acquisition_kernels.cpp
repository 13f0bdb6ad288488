#include "solver/acquisition_kernels.hpp"

#include "common/block_layout.hpp"
#include "common/physical_constants.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/work_split.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace vortiq {

namespace {
// Appends the samples [first, first + count) of a window to every channel: per sample the
// chunks' sums added in chunk order, then the common phase (when there is one), demodulation
// and the receiver gain. The tables are [chunk][channel][sample - first], `stride` samples a
// row.
void append_samples(RunContext &context, const Receiver &receiver,
                    const std::vector<double> &common, const double *acc_re, const double *acc_im,
                    std::size_t chunks, std::size_t stride, std::size_t first, std::size_t count) {
  const std::size_t channels = context.channels.size();
  const double pitch = receiver.pitch, frequency = receiver.frequency, phase = receiver.phase;
  for (std::size_t c = 0; c < channels; ++c) {
    Signal &signal = context.signals[c];
    for (std::size_t s = 0; s < count; ++s) {
      double re = 0.0, im = 0.0;
      for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        re += acc_re[(chunk * channels + c) * stride + s];
        im += acc_im[(chunk * channels + c) * stride + s];
      }
      double a = static_cast<double>(first + s) * radians_per_khz_us * pitch * frequency - phase;
      if (!common.empty())
        a += common[first + s];
      const double co = std::cos(a), si = std::sin(a);
      signal.emplace_back((re * co - im * si) * receiver.factor,
                          (re * si + im * co) * receiver.factor);
    }
  }
}

// The receiver's part of a view.
AcquisitionView with_receiver(AcquisitionView view, const Receiver &receiver) {
  view.points = receiver.points;
  view.pitch = receiver.pitch;
  return view;
}

// The whole window on its own: passes of at most acquisition_pass_samples, each pass's
// per-chunk sums added in chunk order. The accumulators take chunks x channels x pass samples,
// bounded whatever the window's length.
template <class Body>
void acquire(RunContext &context, AcquisitionView view, const Receiver &receiver,
             const std::vector<double> &common, Body body) {
  const std::size_t points = static_cast<std::size_t>(receiver.points);
  const std::span<const ReceiveView> channels = context.channels;
  if (points == 0 || channels.empty())
    return;
  const ChunkPlan plan = isochromat_chunks(context.iso.count / isochromats_per_block);
  const std::size_t stride = std::min(points, acquisition_pass_samples);
  const std::size_t table = plan.chunks * channels.size() * stride;
  AlignedVector<double> acc_re(table), acc_im(table);
  view = with_receiver(view, receiver);
  view.iso = context.iso;
  view.channels = channels.data();
  view.channel_count = channels.size();
  view.acc_re = acc_re.data();
  view.acc_im = acc_im.data();
  view.row_stride = stride;
  view.blocks_per_chunk = plan.blocks_per_chunk;
  view.chunks = plan.chunks;
  view.threads = threads_for(plan.chunks, context.threads);
  view.stop = context.stop;
  for (std::size_t first = 0; first < points; first += stride) {
    const std::size_t count = std::min(stride, points - first);
    view.first = static_cast<int>(first);
    view.end = static_cast<int>(first + count);
    if (plan.chunks > 0)
      body(view);
    if (view.stop.requested())
      return; // the run is being stopped; partial sums are not a signal
    append_samples(context, receiver, common, acc_re.data(), acc_im.data(), plan.chunks, stride,
                   first, count);
  }
}

// In a batch the whole window is one pass: scratch for the re and im tables of every chunk.
std::size_t batch_scratch_of(const Receiver &receiver, std::size_t chunks, std::size_t channels) {
  const std::size_t points = static_cast<std::size_t>(receiver.points);
  if (points > acquisition_pass_samples)
    return Kernel::not_batched;
  return 2 * chunks * channels * points;
}

// One chunk's sums of the window into its rows of the batch's tables.
template <class Body>
void acquire_chunk(const ChunkContext &chunk, AcquisitionView view, const Receiver &receiver,
                   double *scratch, Body body) {
  const std::size_t points = static_cast<std::size_t>(receiver.points);
  if (points == 0 || chunk.channels.empty() || chunk.iso.count == 0)
    return;
  const std::size_t rows = chunk.channels.size() * points;
  view = with_receiver(view, receiver);
  view.iso = chunk.iso;
  view.channels = chunk.channels.data();
  view.channel_count = chunk.channels.size();
  view.acc_re = scratch + chunk.chunk * rows;
  view.acc_im = scratch + (chunk.chunks + chunk.chunk) * rows;
  view.row_stride = points;
  view.blocks_per_chunk = chunk.iso.count / isochromats_per_block;
  view.chunks = 1;
  view.threads = 1;
  view.stop = chunk.stop;
  view.first = 0;
  view.end = receiver.points;
  body(view);
}

void finish_batched(RunContext &context, const Receiver &receiver,
                    const std::vector<double> &common, const double *scratch, std::size_t chunks) {
  const std::size_t points = static_cast<std::size_t>(receiver.points);
  if (points == 0 || context.channels.empty())
    return;
  const std::size_t table = chunks * context.channels.size() * points;
  append_samples(context, receiver, common, scratch, scratch + table, chunks, points, 0, points);
}
} // namespace

void AcquisitionKernel::run(RunContext &context) const {
  acquire(context, view(), receiver_, common_phase_, body(context.path));
}

std::size_t AcquisitionKernel::batch_scratch(std::size_t chunks, std::size_t channels) const {
  return batch_scratch_of(receiver_, chunks, channels);
}

void AcquisitionKernel::run_chunk(const ChunkContext &chunk, double *scratch) const {
  acquire_chunk(chunk, view(), receiver_, scratch, body(chunk.path));
}

void AcquisitionKernel::finish(RunContext &context, const double *scratch,
                               std::size_t chunks) const {
  finish_batched(context, receiver_, common_phase_, scratch, chunks);
}

ConstantGradientAcquisitionKernel::ConstantGradientAcquisitionKernel(
    std::array<float, 3> free_moment, float free_time, std::array<float, 3> gradient,
    Receiver receiver, std::vector<double> common_phase)
    : AcquisitionKernel(receiver, std::move(common_phase)), free_moment_(free_moment),
      free_time_(free_time), gradient_(gradient) {}

AcquisitionView ConstantGradientAcquisitionKernel::view() const {
  AcquisitionView view;
  view.free_time = free_time_;
  for (int a = 0; a < 3; ++a) {
    view.free_moment[a] = free_moment_[a];
    view.gradient[a] = gradient_[a];
  }
  return view;
}

AcquisitionKernel::Body ConstantGradientAcquisitionKernel::body(const KernelPath &path) const {
  return path.acquire_constant;
}

ArbitraryGradientAcquisitionKernel::ArbitraryGradientAcquisitionKernel(
    float free_time, Moments moments, Receiver receiver, std::vector<double> common_phase,
    FirstMoments first_moments)
    : AcquisitionKernel(receiver, std::move(common_phase)), free_time_(free_time),
      moments_(std::move(moments)), first_moments_(std::move(first_moments)) {}

AcquisitionView ArbitraryGradientAcquisitionKernel::view() const {
  AcquisitionView view;
  view.free_time = free_time_;
  view.kx = moments_.kx.data();
  view.ky = moments_.ky.data();
  view.kz = moments_.kz.data();
  if (!first_moments_.k1x.empty()) {
    view.k1x = first_moments_.k1x.data();
    view.k1y = first_moments_.k1y.data();
    view.k1z = first_moments_.k1z.data();
  }
  return view;
}

AcquisitionKernel::Body ArbitraryGradientAcquisitionKernel::body(const KernelPath &path) const {
  return first_moments_.k1x.empty() ? path.acquire_arbitrary : path.acquire_flowing;
}

QuadraticGradientAcquisitionKernel::QuadraticGradientAcquisitionKernel(
    float free_time, const Quadratic &moment, std::optional<Quadratic> first_moment,
    Receiver receiver, std::vector<double> common_phase)
    : AcquisitionKernel(receiver, std::move(common_phase)), free_time_(free_time), moment_(moment),
      first_moment_(first_moment) {}

AcquisitionView QuadraticGradientAcquisitionKernel::view() const {
  AcquisitionView view;
  view.free_time = free_time_;
  for (int a = 0; a < 3; ++a) {
    view.free_moment[a] = moment_.start[a];
    view.slope[a] = moment_.slope[a];
    view.curvature[a] = moment_.curvature[a];
  }
  if (first_moment_) {
    view.quadratic_flow = true;
    for (int a = 0; a < 3; ++a) {
      view.free_first_moment[a] = first_moment_->start[a];
      view.first_slope[a] = first_moment_->slope[a];
      view.first_curvature[a] = first_moment_->curvature[a];
    }
  }
  return view;
}

AcquisitionKernel::Body QuadraticGradientAcquisitionKernel::body(const KernelPath &path) const {
  return path.acquire_quadratic;
}

AlignedVector<float> encode_moments(const std::vector<double> &v) {
  const std::size_t n = v.size();
  const std::size_t tail = n - n % samples_per_full_block;
  AlignedVector<float> encoded(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t step = k < tail ? samples_per_tail_group : 1;
    const bool absolute = k < tail ? k % samples_per_full_block < samples_per_tail_group
                                   : k % samples_per_tail_group == 0;
    encoded[k] = static_cast<float>(absolute ? v[k] : v[k] - v[k - step]);
  }
  return encoded;
}

} // namespace vortiq
