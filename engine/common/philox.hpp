#pragma once
// Philox4x32-10, the counter-based generator of Salmon, Moraes, Dror and Shaw ("Parallel random
// numbers: as easy as 1, 2, 3", SC'11): a keyed bijection of a 128-bit counter built from ten
// rounds of 32 x 32 -> 64-bit products. Any counter's numbers come without a sequence to walk,
// so a random step keyed by (isochromat, step) is the same whichever thread, process or chunk
// computes it. Checked against the authors' published known-answer vectors.

#include <array>
#include <cstdint>

namespace vortiq {

using PhiloxCounter = std::array<std::uint32_t, 4>;
using PhiloxKey = std::array<std::uint32_t, 2>;

namespace philox_detail {
inline constexpr std::uint32_t multiplier0 = 0xD2511F53u, multiplier1 = 0xCD9E8D57u;
inline constexpr std::uint32_t weyl0 = 0x9E3779B9u, weyl1 = 0xBB67AE85u; // golden ratio, sqrt 3
} // namespace philox_detail

// The four 32-bit words of counter c under key k.
constexpr PhiloxCounter philox4x32_10(PhiloxCounter c, PhiloxKey k) {
  using namespace philox_detail;
  for (int round = 0; round < 10; ++round) {
    if (round > 0) { // the key schedule bumps the key before every round but the first
      k[0] += weyl0;
      k[1] += weyl1;
    }
    const std::uint64_t p0 = static_cast<std::uint64_t>(multiplier0) * c[0];
    const std::uint64_t p1 = static_cast<std::uint64_t>(multiplier1) * c[2];
    c = {static_cast<std::uint32_t>(p1 >> 32) ^ c[1] ^ k[0], static_cast<std::uint32_t>(p1),
         static_cast<std::uint32_t>(p0 >> 32) ^ c[3] ^ k[1], static_cast<std::uint32_t>(p0)};
  }
  return c;
}

} // namespace vortiq
