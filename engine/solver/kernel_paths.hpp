#pragma once
// The 8-lane kernel bodies are built twice: with AVX2/FMA instructions and portably. A path is
// one build's set of entry points; the engine picks the AVX2 path when the processor has both
// AVX2 and FMA, so it never dies of an illegal instruction.

#include "solver/kernel_views.hpp"

namespace vortiq {

struct KernelPath {
  const char *name;
  void (*bloch)(const BlochView &);
  void (*acquire_constant)(const AcquisitionView &);
  void (*acquire_arbitrary)(const AcquisitionView &);
  void (*acquire_flowing)(const AcquisitionView &);
  void (*acquire_quadratic)(const AcquisitionView &);
};

// The two builds; avx2_kernel_path() is empty when the processor lacks AVX2 or FMA.
const KernelPath &portable_kernel_path();
const KernelPath *avx2_kernel_path();
// The path the kernels use: AVX2 when available, portable otherwise. Decided once.
const KernelPath &active_kernel_path();

namespace avx2 {
extern const KernelPath path;
}
namespace portable {
extern const KernelPath path;
}

} // namespace vortiq
