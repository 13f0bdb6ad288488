#include "solver/kernel_paths.hpp"

namespace vortiq {

namespace {
bool processor_has_avx2_fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
} // namespace

const KernelPath &portable_kernel_path() { return portable::path; }

const KernelPath *avx2_kernel_path() {
  static const bool available = processor_has_avx2_fma();
  return available ? &avx2::path : nullptr;
}

const KernelPath &active_kernel_path() {
  static const KernelPath &path = avx2_kernel_path() ? *avx2_kernel_path() : portable::path;
  return path;
}

} // namespace vortiq
