#pragma once
// A 64-bit digest of bytes (XXH3), for telling whether processes on different machines hold the
// same data. It runs at tens of GB/s, so it can be taken along while a file is read. It finds
// accidental differences (a stale or damaged copy), not deliberate ones: it is no cryptographic
// hash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

struct XXH3_state_s;

namespace vortiq {

class Digest {
public:
  Digest();
  ~Digest();
  Digest(const Digest &) = delete;
  Digest &operator=(const Digest &) = delete;

  // Bytes in order; how they are split over calls does not change the digest.
  Digest &add(const void *data, std::size_t size);
  template <class T> Digest &add_number(T value) {
    static_assert(std::is_arithmetic_v<T>);
    return add(&value, sizeof value);
  }
  std::uint64_t value() const;

private:
  struct Free {
    void operator()(XXH3_state_s *state) const;
  };
  std::unique_ptr<XXH3_state_s, Free> state_;
};

std::uint64_t digest_of(std::string_view bytes);

} // namespace vortiq
