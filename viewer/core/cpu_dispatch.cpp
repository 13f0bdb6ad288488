#include "cpu_dispatch.hpp"

namespace kview {

bool cpu_has_avx2() {
#if defined(KVIEW_HAS_AVX2_PATH)
  static const bool has = [] {
    __builtin_cpu_init(); // callers may run before libgcc's own initialiser
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

} // namespace kview
