#include "recon/spreading/spread_kernels.hpp"

namespace recon::detail {

const SpreadKernels &portable_spread_kernels() { return portable::kernels; }

const SpreadKernels *avx2_spread_kernels() {
  static const bool available = [] {
    __builtin_cpu_init(); // callers may run before libgcc's own initialiser
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available ? &avx2::kernels : nullptr;
}

const SpreadKernels &active_spread_kernels() {
  static const SpreadKernels &kernels =
      avx2_spread_kernels() ? *avx2_spread_kernels() : portable::kernels;
  return kernels;
}

} // namespace recon::detail
