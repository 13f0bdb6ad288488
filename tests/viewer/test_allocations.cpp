// A reconstruction after the first allocates nothing: every buffer is fixed at start. The
// C library's allocation entry points are wrapped to count calls (C++ allocation, the
// OpenMP runtime and stdio all come through them).

#include "configurations.hpp"
#include "reconstruction.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
[[maybe_unused]] void note() {
  if (counting.load(std::memory_order_relaxed))
    allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

// AddressSanitizer brings its own allocator; counting is left out under it.
#if !defined(__SANITIZE_ADDRESS__)
#define KVIEW_COUNTS_ALLOCATIONS 1
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);
}

extern "C" {
void *malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) {
  note();
  return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
void *aligned_alloc(std::size_t alignment, std::size_t n) {
  note();
  return __libc_memalign(alignment, n);
}
void *memalign(std::size_t alignment, std::size_t n) {
  note();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void **p, std::size_t alignment, std::size_t n) {
  note();
  *p = __libc_memalign(alignment, n);
  return *p ? 0 : ENOMEM;
}
void free(void *p) { __libc_free(p); }
}
#endif

namespace kview {
namespace {

#if !defined(KVIEW_COUNTS_ALLOCATIONS)
#define SKIP_WITHOUT_COUNTING() GTEST_SKIP() << "allocations are not counted under AddressSanitizer"
#else
#define SKIP_WITHOUT_COUNTING() (void)0
#endif

TEST(Allocations, CounterSeesCppAndCAllocations) {
  SKIP_WITHOUT_COUNTING();
  allocations = 0;
  counting = true;
  auto *p = new std::vector<int>(100);
  std::FILE *f = std::fopen("/dev/null", "r");
  counting = false;
  delete p;
  if (f)
    std::fclose(f);
  EXPECT_GE(allocations.load(), 2);
}

// With one thread too: the OpenMP runtime would allocate a team for each one-thread region.
TEST(Allocations, RepeatedReconstructionAllocatesNothing) {
  SKIP_WITHOUT_COUNTING();
  kview::testing::ScratchFolder dir;
  for (const ViewerConfig *c : {&configs::kview_128x128x32_3D, &configs::kview_128x128_2D_EPI,
                                &configs::kview_128x128x24_2D_multislice_FSE_T2W}) {
    std::vector<std::complex<float>> samples(c->sample_count(), {1.0f, 2.0f});
    kview::testing::write_samples(dir / "k.flt", samples);
    const std::filesystem::path path = dir / "k.flt";
    for (int threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << c->title << ", " << threads << " threads");
      Reconstruction recon(*c, threads);
      ASSERT_TRUE(succeeded(recon.reconstruct(path))); // the OpenMP runtime starts its threads
      ASSERT_EQ(save_results(recon.volume(), dir.path()).status, SaveStatus::Saved);
      allocations = 0;
      counting = true;
      const ReadResult second = recon.reconstruct(path);
      const ReadResult third = recon.reconstruct(path);
      const SaveResult saved = save_results(recon.volume(), dir.path());
      counting = false;
      EXPECT_TRUE(succeeded(second) && succeeded(third));
      EXPECT_EQ(saved.status, SaveStatus::Saved);
      EXPECT_EQ(allocations.load(), 0);
    }
  }
}

} // namespace
} // namespace kview
