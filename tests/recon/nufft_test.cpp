#include "recon/nufft/adjoint.hpp"

#include "reference.hpp"
#include "thread_count.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(NufftGridShape, EvenSizesWithSmallPrimeFactors) {
  struct Case {
    int size;
    double oversampling;
    int grid;
  };
  for (const Case &c : {Case{24, 2.0, 48}, Case{100, 2.0, 200}, Case{127, 2.0, 256},
                        Case{13, 1.25, 18}, Case{1, 2.0, 2}, Case{7, 1.0, 8}, Case{64, 1.5, 96}}) {
    const std::vector<int> shape = {c.size, 4};
    EXPECT_EQ(recon::nufft_grid_shape(shape, c.oversampling)[0], c.grid)
        << c.size << " x " << c.oversampling;
  }
}

// Gridding, folding, transforms and crop all sum in orders fixed by the data alone.
TEST(NufftAdjoint, BitIdenticalForEveryThreadCount) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> k(-20, 20), v(-1, 1);
  const std::int64_t n = 40000, rows = 2;
  for (const std::vector<int> &shape : {std::vector{40, 33}, std::vector{12, 20, 17}}) {
    const int dims = static_cast<int>(shape.size());
    std::vector<float> trajectory(n * dims), weights(n);
    std::vector<std::complex<float>> kspace(n * rows);
    for (float &t : trajectory)
      t = k(rng);
    for (float &w : weights)
      w = v(rng) + 1.5f;
    for (auto &s : kspace)
      s = {v(rng), v(rng)};
    std::int64_t pixels = 1;
    for (int p : shape)
      pixels *= p;
    auto run = [&](int threads) {
      ThreadCount scope(threads);
      std::vector<std::complex<float>> images(pixels * rows);
      recon::nufft_adjoint(images.data(), kspace.data(), rows, trajectory.data(), weights.data(), n,
                           shape);
      return images;
    };
    const auto one = run(1);
    for (int threads : {3, 8}) {
      SCOPED_TRACE(std::to_string(dims) + "D, " + std::to_string(threads) + " threads");
      EXPECT_SAME_BITS(run(threads), one);
    }
  }
}

} // namespace
