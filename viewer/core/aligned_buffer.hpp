#pragma once
// Fixed-size, zero-initialised, 64-byte aligned storage for the viewer's large arrays. The
// size is set once at construction: the buffers live for the whole program and are never
// resized, so a reconstruction allocates nothing.

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>

namespace kview {

template <class T> class AlignedBuffer {
public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t count);
  ~AlignedBuffer() { release(); }

  AlignedBuffer(const AlignedBuffer &) = delete;
  AlignedBuffer &operator=(const AlignedBuffer &) = delete;
  AlignedBuffer(AlignedBuffer &&other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  AlignedBuffer &operator=(AlignedBuffer &&other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }

  T *data() noexcept { return data_; }
  const T *data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  T &operator[](std::size_t i) noexcept { return data_[i]; }
  const T &operator[](std::size_t i) const noexcept { return data_[i]; }
  std::span<T> span() noexcept { return {data_, size_}; }
  std::span<const T> span() const noexcept { return {data_, size_}; }

private:
  static constexpr std::align_val_t alignment{64};
  void release() noexcept {
    if (data_)
      ::operator delete(data_, alignment);
    data_ = nullptr;
  }

  T *data_ = nullptr;
  std::size_t size_ = 0;
};

// Asks the kernel to back a large buffer with huge pages where it can: the 256^3 volume
// would otherwise take some 100 000 page faults on its first use. Only a hint.
void advise_huge_pages(void *data, std::size_t bytes) noexcept;

// Sets every element to zero, touching the pages from several threads so that the first
// reconstruction does not pay for them.
void zero_fill(float *data, std::size_t count) noexcept;

template <class T> AlignedBuffer<T>::AlignedBuffer(std::size_t count) : size_(count) {
  if (count == 0)
    return;
  if (count > static_cast<std::size_t>(-1) / sizeof(T))
    throw std::bad_alloc();
  data_ = static_cast<T *>(::operator new(count * sizeof(T), alignment));
  advise_huge_pages(data_, count * sizeof(T));
  if constexpr (std::is_same_v<T, float>)
    zero_fill(data_, count);
  else
    for (std::size_t i = 0; i < count; ++i)
      data_[i] = T{};
}

} // namespace kview
