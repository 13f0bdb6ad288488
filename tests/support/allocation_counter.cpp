#include "allocation_counter.hpp"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
std::atomic<long> calls{0};
}

long kit::allocation_calls() { return calls.load(); }

#if !defined(__SANITIZE_ADDRESS__)
namespace {
void count() { calls.fetch_add(1, std::memory_order_relaxed); }
} // namespace

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t n) {
  count();
  return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n) {
  count();
  return __libc_realloc(p, n);
}
void *aligned_alloc(std::size_t alignment, std::size_t n) {
  count();
  return __libc_memalign(alignment, n);
}
void *memalign(std::size_t alignment, std::size_t n) {
  count();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void **p, std::size_t alignment, std::size_t n) {
  count();
  *p = __libc_memalign(alignment, n);
  return *p ? 0 : ENOMEM;
}
void free(void *p) { __libc_free(p); }
}
#endif
