#pragma once
// Marks a hot loop to be compiled twice, for AVX2 and for baseline x86-64, the loader
// choosing once per process. Both clones run the same IEEE operations in the same order (no
// fused multiply-add is enabled), so results never depend on the machine.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define KVIEW_VECTOR_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define KVIEW_VECTOR_CLONES
#endif
