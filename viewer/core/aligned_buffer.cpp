#include "aligned_buffer.hpp"

#include "parallel_for.hpp"

#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kview {

void advise_huge_pages(void *data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge_page = 2u << 20;
  if (bytes < 2 * huge_page)
    return;
  // madvise wants page-aligned ranges: advise the huge pages wholly inside the buffer.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge_page - 1);
  if (end > begin)
    madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void zero_fill(float *data, std::size_t count) noexcept {
  constexpr std::size_t chunk = std::size_t{1} << 20;
  const auto chunks = static_cast<std::ptrdiff_t>((count + chunk - 1) / chunk);
  parallel_for(chunks, resolve_threads(0), [&](std::ptrdiff_t c) {
    std::size_t begin = static_cast<std::size_t>(c) * chunk;
    std::size_t n = count - begin < chunk ? count - begin : chunk;
    std::memset(data + begin, 0, n * sizeof(float));
  });
}

} // namespace kview
