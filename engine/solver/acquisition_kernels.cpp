#include "solver/acquisition_kernels.hpp"

#include "common/block_layout.hpp"
#include "common/physical_constants.hpp"
#include "solver/kernel_paths.hpp"

#include <omp.h>

#include <cmath>
#include <complex>
#include <vector>

namespace vortiq {

namespace {
// Runs one kernel body and appends its demodulated samples to every channel: allocates the
// per-thread accumulators, lets `body` fill them, then sums the thread rows in thread order.
template <class Body>
void acquire(RunContext &context, AcquisitionView view, const Receiver &receiver, Body body) {
  const std::size_t points = static_cast<std::size_t>(receiver.points);
  const std::span<const ReceiveView> channels = context.channels;
  if (points == 0 || channels.empty())
    return;
  const int threads = omp_get_max_threads();
  const std::size_t row = channels.size() * points;
  AlignedVector<double> acc_re(static_cast<std::size_t>(threads) * row, 0.0);
  AlignedVector<double> acc_im(static_cast<std::size_t>(threads) * row, 0.0);
  view.iso = context.iso;
  view.channels = channels.data();
  view.channel_count = channels.size();
  view.points = receiver.points;
  view.pitch = receiver.pitch;
  view.acc_re = acc_re.data();
  view.acc_im = acc_im.data();
  view.threads = threads;
  view.stop = context.stop;
  if (view.iso.count > 0)
    body(view);
  if (view.stop.requested())
    return; // the run is being stopped; partial sums are not a signal

  const double pitch = receiver.pitch, frequency = receiver.frequency, phase = receiver.phase;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    Signal &signal = context.signals[c];
    for (std::size_t k = 0; k < points; ++k) {
      double re = 0.0, im = 0.0;
      for (int t = 0; t < threads; ++t) {
        re += acc_re[static_cast<std::size_t>(t) * row + c * points + k];
        im += acc_im[static_cast<std::size_t>(t) * row + c * points + k];
      }
      const double a = static_cast<double>(k) * radians_per_khz_us * pitch * frequency - phase;
      const double co = std::cos(a), si = std::sin(a);
      signal.emplace_back((re * co - im * si) * receiver.factor,
                          (re * si + im * co) * receiver.factor);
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
