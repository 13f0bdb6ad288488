#pragma once
// Allocator for the engine's numeric buffers: every isochromat, kernel, RF sample and signal
// array is aligned so that 8-lane vector loads never straddle a cache line.

#include <cstddef>
#include <new>
#include <vector>

namespace vortiq {

template <class T, std::size_t Alignment> struct AlignedAllocator {
  static_assert(Alignment >= alignof(T) && (Alignment & (Alignment - 1)) == 0,
                "alignment must be a power of two no smaller than the element's");
  using value_type = T;

  template <class U> struct rebind { using other = AlignedAllocator<U, Alignment>; };

  AlignedAllocator() noexcept = default;
  template <class U> AlignedAllocator(const AlignedAllocator<U, Alignment> &) noexcept {}

  // Throws std::bad_alloc when the memory cannot be obtained; the engine reports it as an
  // allocation failure like any other error.
  T *allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T))
      throw std::bad_alloc();
    return static_cast<T *>(::operator new (n * sizeof(T), std::align_val_t{Alignment}));
  }
  void deallocate(T *p, std::size_t) noexcept {
    ::operator delete (p, std::align_val_t{Alignment});
  }

  template <class U> bool operator==(const AlignedAllocator<U, Alignment> &) const noexcept {
    return true;
  }
};

// 64-byte aligned, growable array: the storage of every per-isochromat or per-sample buffer.
template <class T> using AlignedVector = std::vector<T, AlignedAllocator<T, 64>>;

} // namespace vortiq
