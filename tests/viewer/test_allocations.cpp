// A reconstruction after the first allocates nothing: every buffer is fixed at start.

#include "allocation_counter.hpp"
#include "configurations.hpp"
#include "reconstruction.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace kview {
namespace {

// Each test compares the number of allocation calls before and after some work. The first shows
// that the counter moves for C++ and C code, so that a zero in the second means something. The
// second runs one reconstruction and one save as a warm-up, then repeats both inside the measured
// window. Both skip themselves where the build does not count.
#define SKIP_WITHOUT_COUNTING()                                                                    \
  if (!kit::counts_allocations)                                                                    \
  GTEST_SKIP() << "allocations are not counted under AddressSanitizer"

TEST(Allocations, CounterSeesCppAndCAllocations) {
  SKIP_WITHOUT_COUNTING();
  const long before = kit::allocation_calls();
  auto *p = new std::vector<int>(100);
  std::FILE *f = std::fopen("/dev/null", "r");
  // The difference is taken before the clean-up, so it covers just the vector object, its 100 ints
  // and the opening of the stream.
  const long allocations = kit::allocation_calls() - before;
  delete p;
  if (f)
    std::fclose(f);
  EXPECT_GE(allocations, 2);
}

// With one thread too: the OpenMP runtime would allocate a team for each one-thread region.
TEST(Allocations, RepeatedReconstructionAllocatesNothing) {
  SKIP_WITHOUT_COUNTING();
  kview::testing::ScratchFolder dir;
  for (const ViewerConfig *c : {&configs::kview_128x128x32_3D, &configs::kview_128x128_2D_EPI,
                                &configs::kview_128x128x24_2D_multislice_FSE_T2W}) {
    std::vector<std::complex<float>> samples(c->sample_count(), {1.0f, 2.0f});
    kview::testing::write_samples(dir / "k.flt", samples);
    // Built ahead of the measured window, because joining a path can itself allocate.
    const std::filesystem::path path = dir / "k.flt";
    for (int threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << c->title << ", " << threads << " threads");
      Reconstruction recon(*c, threads);
      ASSERT_TRUE(succeeded(recon.reconstruct(path))); // the OpenMP runtime starts its threads
      ASSERT_EQ(save_results(recon.volume(), dir.path()).status, SaveStatus::Saved);
      const long before = kit::allocation_calls();
      const ReadResult second = recon.reconstruct(path);
      const ReadResult third = recon.reconstruct(path);
      const SaveResult saved = save_results(recon.volume(), dir.path());
      // The results wait in locals until the count is read, so the work of the test macros stays
      // out of the difference.
      const long allocations = kit::allocation_calls() - before;
      EXPECT_TRUE(succeeded(second) && succeeded(third));
      EXPECT_EQ(saved.status, SaveStatus::Saved);
      EXPECT_EQ(allocations, 0);
    }
  }
}

} // namespace
} // namespace kview
