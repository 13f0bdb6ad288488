#pragma once
// A flat byte form for records sent between processes of the same build on the same kind of
// machine: numbers in their in-memory bytes, texts and arrays led by their length. The reader
// checks every length against what is left, so a short or damaged record is an error, never a
// read past its end.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace vortiq {

class ByteWriter {
public:
  template <class T> void number(T value) {
    static_assert(std::is_arithmetic_v<T>);
    bytes_.append(reinterpret_cast<const char *>(&value), sizeof value);
  }
  void text(std::string_view value) {
    number<std::uint64_t>(value.size());
    bytes_.append(value);
  }
  // `count` elements of a trivially copyable type.
  template <class T> void array(const T *data, std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    number<std::uint64_t>(count);
    bytes_.append(reinterpret_cast<const char *>(data), count * sizeof(T));
  }
  std::string take() { return std::move(bytes_); }

private:
  std::string bytes_;
};

class ByteReader {
public:
  // `what` names the record in error messages.
  ByteReader(std::string_view bytes, const char *what) : bytes_(bytes), what_(what) {}

  template <class T> T number() {
    static_assert(std::is_arithmetic_v<T>);
    T value;
    std::memcpy(&value, take(sizeof value), sizeof value);
    return value;
  }
  std::string text() {
    const std::size_t size = count(1);
    return std::string(take(size), size);
  }
  // The element count of an array that follows, checked against the bytes left; then read the
  // elements with elements().
  std::size_t count(std::size_t element_size) {
    const auto n = number<std::uint64_t>();
    if (n > (bytes_.size() - at_) / element_size)
      fail();
    return static_cast<std::size_t>(n);
  }
  template <class T> void elements(T *out, std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    const char *from = take(n * sizeof(T));
    if (n != 0)
      std::memcpy(static_cast<void *>(out), from, n * sizeof(T));
  }
  // Throws unless every byte has been read.
  void finish() const {
    if (at_ != bytes_.size())
      fail();
  }

private:
  const char *take(std::size_t size) {
    if (size > bytes_.size() - at_)
      fail();
    const char *p = bytes_.data() + at_;
    at_ += size;
    return p;
  }
  [[noreturn]] void fail() const {
    throw std::runtime_error(std::string("Damaged ") + what_ + ": " +
                             std::to_string(bytes_.size()) + " bytes do not form one record.");
  }

  std::string_view bytes_;
  const char *what_;
  std::size_t at_ = 0;
};

} // namespace vortiq
