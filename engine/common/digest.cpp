#include "common/digest.hpp"

#include <new>
#include <xxhash.h>

namespace vortiq {

void Digest::Free::operator()(XXH3_state_s *state) const { XXH3_freeState(state); }

Digest::Digest() : state_(XXH3_createState()) {
  if (!state_)
    throw std::bad_alloc();
  XXH3_64bits_reset(state_.get());
}

Digest::~Digest() = default;

Digest &Digest::add(const void *data, std::size_t size) {
  XXH3_64bits_update(state_.get(), data, size);
  return *this;
}

std::uint64_t Digest::value() const { return XXH3_64bits_digest(state_.get()); }

std::uint64_t digest_of(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

} // namespace vortiq
