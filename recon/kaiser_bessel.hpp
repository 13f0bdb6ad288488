#pragma once
// The separable Kaiser-Bessel gridding kernel, tabulated once per call and read by rounding the
// distance to the nearest table entry.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace recon {

// Kaiser-Bessel shape parameter beta for kernel widths 2..5 (index = width).
inline constexpr std::array<float, 6> kaiser_bessel_beta = {0.0f,    0.0f,    2.3934f,
                                                            4.2054f, 5.7567f, 7.4302f};

inline constexpr int min_kernel_width = 2;
inline constexpr int max_kernel_width = 5;

struct KaiserBesselTable {
  std::vector<float> values; // table_size + 1 entries; the last one is always 0
  float scale = 0.0f;        // table entries per grid cell of distance: N / (W / 2)
  int kernel_width = 0;      // W
  int table_size = 0;        // N
};

// Tabulates K(u) = I0(beta * sqrt(1 - u^2)) / (W * I0(beta)) at u = j / N for j = 0..N-1, with
// entry N = 0. Every step is carried out in the precision the kernel's definition fixes (u, the
// square root and beta * s in single precision, the Bessel quotient in double), so the table
// is reproducible to the last bit. Requires 2 <= kernel_width <= 5 and table_size >= 1; throws
// std::invalid_argument otherwise. The entries are computed by up to `threads` OpenMP threads
// (0: the default team); the values do not depend on it.
KaiserBesselTable build_kaiser_bessel_table(int kernel_width, int table_size, int threads = 0);

// The table of one call over `points` samples (or cells) that each read the kernel at W^dims
// cells, built by as many threads as that work is worth: waking a sleeping thread team costs
// more than the table on a small problem. The values do not depend on it.
KaiserBesselTable table_for_work(int kernel_width, int table_size, std::int64_t points, int dims);

// The table_for_work table, kept for the life of the process once built when it holds at most
// 2^16 entries (tables are read-only and the same for every call; building one costs a
// thousand Bessel functions), built for the call otherwise.
std::shared_ptr<const KaiserBesselTable> shared_table(int kernel_width, int table_size,
                                                      std::int64_t points, int dims);

// Throws std::invalid_argument unless `table` is one that build_kaiser_bessel_table could have
// made (width 2..5, table_size >= 1, table_size + 1 values).
void check_table(const KaiserBesselTable &table);

// Rounds a non-negative finite float to the nearest integer, halves away from zero. Adding the
// float just below 0.5 and truncating is exact for every such value (the sum of a half-integer
// rounds up, a value just below it stays below), and avoids a libm call in the inner loops.
inline std::uint64_t round_half_away(float a) {
  return static_cast<std::uint64_t>(a + 0.49999997f);
}

// The kernel at a signed distance d in grid cells: values[round(|d| * scale)], the index
// clamped to N so that every |d| >= about W/2 (and infinities or NaN) reads the final 0.
inline float kernel_weight(const KaiserBesselTable &table, float d) {
  const float a = std::fabs(d) * table.scale;
  if (!(a < 0x1p62f))
    return table.values.back();
  const std::uint64_t k = round_half_away(a);
  const auto last = static_cast<std::uint64_t>(table.table_size);
  return table.values[k < last ? k : last];
}

// Samples the kernel on a grid centred on cell (n0/2, n1/2): image[i * n1 + j] =
// kernel_weight(j - n1/2) * kernel_weight(i - n0/2). `image` holds n0 * n1 floats.
void kaiser_bessel_image_2d(float *image, std::array<int, 2> shape, const KaiserBesselTable &table);
void kaiser_bessel_image_2d(float *image, std::array<int, 2> shape, int kernel_width,
                            int table_size);

// 3D counterpart centred on (n0/2, n1/2, n2/2): image[(i * n1 + j) * n2 + k] =
// (kernel_weight(j - n1/2) * kernel_weight(i - n0/2)) * kernel_weight(k - n2/2), in that order.
void kaiser_bessel_image_3d(float *image, std::array<int, 3> shape, const KaiserBesselTable &table);
void kaiser_bessel_image_3d(float *image, std::array<int, 3> shape, int kernel_width,
                            int table_size);

} // namespace recon
