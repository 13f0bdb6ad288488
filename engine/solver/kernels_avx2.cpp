// The kernel bodies over AVX2/FMA lanes. Built with the AVX2 flags; reached only through
// active_kernel_path() on processors that have both extensions.
#include "solver/acquisition_body.hpp"
#include "solver/bloch_body.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/lanes_avx2.hpp"

namespace vortiq::avx2 {
namespace {
void bloch(const BlochView &k) { lanes::run_bloch<Lanes>(k); }
void acquire_constant(const AcquisitionView &k) {
  lanes::run_acquisition<Lanes, lanes::ConstantGradient>(k);
}
void acquire_arbitrary(const AcquisitionView &k) {
  lanes::run_acquisition<Lanes, lanes::ArbitraryGradient>(k);
}
void acquire_flowing(const AcquisitionView &k) {
  lanes::run_acquisition<Lanes, lanes::FlowingGradient>(k);
}
void acquire_quadratic(const AcquisitionView &k) {
  lanes::run_acquisition<Lanes, lanes::QuadraticGradient>(k);
}
} // namespace

const KernelPath path{"avx2",           bloch, acquire_constant, acquire_arbitrary, acquire_flowing,
                      acquire_quadratic};
} // namespace vortiq::avx2
