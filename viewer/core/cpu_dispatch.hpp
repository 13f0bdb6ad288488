#pragma once
// The viewer's one way to run a hot loop at the processor's best: the loop is written once as
// an inline function, instantiated in a KVIEW_AVX2_PATH function and in a plain one, and a
// function pointer chosen once through pick_cpu_path calls one of them. Both paths run the
// same IEEE operations in the same order (no fused multiply-add is enabled), so results never
// depend on the machine.

// KVIEW_AVX2_PATH compiles a function, and everything it inlines, for AVX2; on other
// compilers and processors it is a plain function that pick_cpu_path never chooses.
#if defined(__x86_64__) && defined(__GNUC__)
#define KVIEW_HAS_AVX2_PATH 1
#define KVIEW_AVX2_PATH __attribute__((target("avx2"), flatten))
#else
#define KVIEW_AVX2_PATH
#endif
// The plain path, with its callees inlined as in the AVX2 one.
#if defined(__GNUC__)
#define KVIEW_BASELINE_PATH __attribute__((flatten))
#else
#define KVIEW_BASELINE_PATH
#endif

namespace kview {

// True when the processor runs AVX2 instructions; asked once per process. Safe to call
// during static initialisation.
bool cpu_has_avx2();

// `avx2` where the processor and the build have it, `baseline` otherwise.
template <class Function> Function pick_cpu_path(Function avx2, Function baseline) {
  return cpu_has_avx2() ? avx2 : baseline;
}

} // namespace kview
