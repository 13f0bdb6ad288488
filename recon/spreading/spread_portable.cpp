// The spreading kernels for baseline x86-64.
#include "recon/spreading/spread_body.hpp"

namespace recon::detail::portable {
namespace {
struct Build {
  static constexpr int lanes = 4;
};
} // namespace

const SpreadKernels kernels = spread_body::kernels<Build>("portable");
} // namespace recon::detail::portable
