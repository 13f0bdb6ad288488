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
// Runs one kernel body and appends its demodulated samples to every channel: the window in
// passes of at most acquisition_pass_samples, each pass's per-chunk sums added in chunk order.
// The accumulators take chunks x channels x pass samples, bounded whatever the window's length.
template <class Body>
void acquire(RunContext &context, AcquisitionView view, const Receiver &receiver, Body body) {
  const std::size_t points = static_cast<std::size_t>(receiver.points);
  const std::span<const ReceiveView> channels = context.channels;
  if (points == 0 || channels.empty())
    return;
  const ChunkPlan plan = acquisition_chunks(context.iso.count / isochromats_per_block);
  const std::size_t stride = std::min(points, acquisition_pass_samples);
  const std::size_t table = plan.chunks * channels.size() * stride;
  AlignedVector<double> acc_re(table), acc_im(table);
  view.iso = context.iso;
  view.channels = channels.data();
  view.channel_count = channels.size();
  view.points = receiver.points;
  view.pitch = receiver.pitch;
  view.acc_re = acc_re.data();
  view.acc_im = acc_im.data();
  view.row_stride = stride;
  view.blocks_per_chunk = plan.blocks_per_chunk;
  view.chunks = plan.chunks;
  view.threads = threads_for(plan.chunks);
  view.stop = context.stop;

  const double pitch = receiver.pitch, frequency = receiver.frequency, phase = receiver.phase;
  for (std::size_t first = 0; first < points; first += stride) {
    const std::size_t count = std::min(stride, points - first);
    view.first = static_cast<int>(first);
    view.end = static_cast<int>(first + count);
    if (plan.chunks > 0)
      body(view);
    if (view.stop.requested())
      return; // the run is being stopped; partial sums are not a signal
    for (std::size_t c = 0; c < channels.size(); ++c) {
      Signal &signal = context.signals[c];
      for (std::size_t s = 0; s < count; ++s) {
        double re = 0.0, im = 0.0;
        for (std::size_t chunk = 0; chunk < plan.chunks; ++chunk) {
          re += acc_re[(chunk * channels.size() + c) * stride + s];
          im += acc_im[(chunk * channels.size() + c) * stride + s];
        }
        const double a =
            static_cast<double>(first + s) * radians_per_khz_us * pitch * frequency - phase;
        const double co = std::cos(a), si = std::sin(a);
        signal.emplace_back((re * co - im * si) * receiver.factor,
                            (re * si + im * co) * receiver.factor);
      }
    }
  }
}
} // namespace

ConstantGradientAcquisitionKernel::ConstantGradientAcquisitionKernel(
    std::array<float, 3> free_moment, float free_time, std::array<float, 3> gradient,
    Receiver receiver)
    : free_moment_(free_moment), free_time_(free_time), gradient_(gradient), receiver_(receiver) {}

void ConstantGradientAcquisitionKernel::run(RunContext &context) const {
  AcquisitionView view;
  view.free_time = free_time_;
  for (int a = 0; a < 3; ++a) {
    view.free_moment[a] = free_moment_[a];
    view.gradient[a] = gradient_[a];
  }
  acquire(context, view, receiver_, context.path.acquire_constant);
}

ArbitraryGradientAcquisitionKernel::ArbitraryGradientAcquisitionKernel(float free_time,
                                                                       Moments moments,
                                                                       Receiver receiver)
    : free_time_(free_time), moments_(std::move(moments)), receiver_(receiver) {}

void ArbitraryGradientAcquisitionKernel::run(RunContext &context) const {
  AcquisitionView view;
  view.free_time = free_time_;
  view.kx = moments_.kx.data();
  view.ky = moments_.ky.data();
  view.kz = moments_.kz.data();
  acquire(context, view, receiver_, context.path.acquire_arbitrary);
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
