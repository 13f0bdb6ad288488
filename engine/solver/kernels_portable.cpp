// The kernel bodies over eight plain lanes, for processors without AVX2/FMA. Same arithmetic,
// lane by lane, as the AVX2 build.
#include "solver/acquisition_body.hpp"
#include "solver/bloch_body.hpp"
#include "solver/kernel_paths.hpp"
#include "solver/lanes_portable.hpp"

namespace vortiq::portable {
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

const KernelPath path{"portable",        bloch,           acquire_constant,
                      acquire_arbitrary, acquire_flowing, acquire_quadratic};
} // namespace vortiq::portable
