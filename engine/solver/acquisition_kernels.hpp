#pragma once
// Acquisition windows: every receive channel's demodulated signal of the whole phantom at each
// sample, appended to the solver's signals. The magnetisation is only read: it precesses and
// decays analytically from the state time to each sample.

#include "common/aligned_allocator.hpp"
#include "solver/kernel.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vortiq {

// Demodulation and gain of one window, as the acquisition event gives them.
struct Receiver {
  float pitch = 0;     // sample spacing, microseconds
  float phase = 0;     // radians
  float frequency = 0; // kilohertz
  double factor = 1;   // receiver gain applied to every sample
  std::int32_t points = 0;
};

// What both classes share: the receiver, the two ways of running (alone, in passes; or in a
// batch, chunk by chunk) and the appending of the demodulated samples, with the phase that a
// rigid translation gives every isochromat alike (motion/moving_frame.hpp) applied to the sums.
// A class supplies its part of the view (its moments) and its kernel body.
class AcquisitionKernel : public Kernel {
public:
  void run(RunContext &context) const final;
  std::size_t batch_scratch(std::size_t chunks, std::size_t channels) const final;
  void run_chunk(const ChunkContext &chunk, double *scratch) const final;
  void finish(RunContext &context, const double *scratch, std::size_t chunks) const final;
  std::uint64_t samples_played() const final {
    return static_cast<std::uint64_t>(receiver_.points);
  }
  const Receiver &receiver() const { return receiver_; }
  // The common phase of every sample, radians (empty: none).
  const std::vector<double> &common_phase() const { return common_phase_; }

protected:
  using Body = void (*)(const AcquisitionView &);
  AcquisitionKernel(Receiver receiver, std::vector<double> common_phase)
      : receiver_(receiver), common_phase_(std::move(common_phase)) {}

private:
  virtual AcquisitionView view() const = 0;
  virtual Body body(const KernelPath &path) const = 0;

  Receiver receiver_;
  std::vector<double> common_phase_;
};

// Gradients constant over the whole window: the moment at sample k is the start moment plus
// k * pitch * gradient.
class ConstantGradientAcquisitionKernel final : public AcquisitionKernel {
public:
  ConstantGradientAcquisitionKernel(std::array<float, 3> free_moment, float free_time,
                                    std::array<float, 3> gradient, Receiver receiver,
                                    std::vector<double> common_phase = {});

  const std::array<float, 3> &free_moment() const { return free_moment_; }
  float free_time() const { return free_time_; }
  const std::array<float, 3> &gradient() const { return gradient_; }

private:
  AcquisitionView view() const override;
  Body body(const KernelPath &path) const override;

  std::array<float, 3> free_moment_;
  float free_time_;
  std::array<float, 3> gradient_;
};

// Any other window: the moment of every sample, encoded as absolute values at the start of
// each group the kernel evaluates and increments elsewhere (see encode_moments); for flowing
// isochromats also the first moments, encoded alike.
class ArbitraryGradientAcquisitionKernel final : public AcquisitionKernel {
public:
  struct Moments {
    AlignedVector<float> kx, ky, kz;
  };
  // The first moments about the state time (flow); empty: the isochromats stand still.
  struct FirstMoments {
    AlignedVector<float> k1x, k1y, k1z;
  };
  ArbitraryGradientAcquisitionKernel(float free_time, Moments moments, Receiver receiver,
                                     std::vector<double> common_phase = {},
                                     FirstMoments first_moments = {});

  float free_time() const { return free_time_; }
  const Moments &moments() const { return moments_; }
  const FirstMoments &first_moments() const { return first_moments_; }

private:
  AcquisitionView view() const override;
  Body body(const KernelPath &path) const override;

  float free_time_;
  Moments moments_;
  FirstMoments first_moments_;
};

// A window under steady gradients whose moments are quadratic in the sample index k: a body
// that turns slowly (its gradient in the body's frame turns), or flowing isochromats (their
// first moments grow with the square of the time). Sample k's moment is start + k slope +
// k^2 curvature, each per axis; the first moment likewise when the isochromats flow.
class QuadraticGradientAcquisitionKernel final : public AcquisitionKernel {
public:
  struct Quadratic {
    std::array<float, 3> start{0, 0, 0}, slope{0, 0, 0}, curvature{0, 0, 0};
  };
  QuadraticGradientAcquisitionKernel(float free_time, const Quadratic &moment,
                                     std::optional<Quadratic> first_moment, Receiver receiver,
                                     std::vector<double> common_phase = {});

  float free_time() const { return free_time_; }
  const Quadratic &moment() const { return moment_; }
  const std::optional<Quadratic> &first_moment() const { return first_moment_; }

private:
  AcquisitionView view() const override;
  Body body(const KernelPath &path) const override;

  float free_time_;
  Quadratic moment_;
  std::optional<Quadratic> first_moment_;
};

// Encodes one component of the sample moments v (double precision) for the arbitrary class:
// inside full 64-sample blocks, the first eight samples absolute and the others the change over
// eight samples; in the last partial block, every eighth sample absolute and the others the
// change over one sample. Differences are taken in double and rounded once.
AlignedVector<float> encode_moments(const std::vector<double> &v);

} // namespace vortiq
