// The spreading kernels with AVX2 instructions. Built with the AVX2 flags; reached only through
// active_spread_kernels() on processors that have it.
#include "recon/spreading/spread_body.hpp"

namespace recon::detail::avx2 {
namespace {
struct Build {
  static constexpr int lanes = 8;
};
} // namespace

const SpreadKernels kernels = spread_body::kernels<Build>("avx2");
} // namespace recon::detail::avx2
