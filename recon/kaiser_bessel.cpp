#include "kaiser_bessel.hpp"

#include "common/thread_count.hpp"

#include "parallel.hpp"
#include "validation.hpp"

#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace recon {

KaiserBesselTable build_kaiser_bessel_table(int kernel_width, int table_size, int threads) {
  check_kernel_width(kernel_width);
  check_table_size(table_size);

  KaiserBesselTable table;
  table.kernel_width = kernel_width;
  table.table_size = table_size;
  table.values.assign(static_cast<std::size_t>(table_size) + 1, 0.0f);

  const float width = static_cast<float>(kernel_width);
  const float half_width = width * 0.5f;
  const float size = static_cast<float>(table_size);
  table.scale = size / half_width;

  const float beta = kaiser_bessel_beta[kernel_width];
  const float reciprocal_width = 1.0f / width;
  const double i0_beta = std::cyl_bessel_i(0.0, static_cast<double>(beta));
  // Entries are independent, and the Bessel evaluations (about 0.3 us each) dominate a call on
  // a small problem.
  const int team = vortiq::thread_count(threads);
#pragma omp parallel for schedule(dynamic, 64) num_threads(team) if (table_size >= 512)
  for (int j = 0; j < table_size; ++j) {
    const float u = static_cast<float>(j) * half_width / size * 2.0f / width;
    const float s = std::sqrt(1.0f - u * u);
    const double i0 = std::cyl_bessel_i(0.0, static_cast<double>(beta * s));
    table.values[j] = static_cast<float>(i0 / i0_beta * static_cast<double>(reciprocal_width));
  }
  return table;
}

KaiserBesselTable table_for_work(int kernel_width, int table_size, std::int64_t points, int dims) {
  check_kernel_width(kernel_width);
  std::int64_t visits = points;
  for (int d = 0; d < dims; ++d)
    visits *= kernel_width;
  return build_kaiser_bessel_table(kernel_width, table_size,
                                   detail::team_size(visits, std::int64_t{1} << 17));
}

std::shared_ptr<const KaiserBesselTable> shared_table(int kernel_width, int table_size,
                                                      std::int64_t points, int dims) {
  constexpr int largest_kept = 1 << 16;
  if (table_size > largest_kept)
    return std::make_shared<const KaiserBesselTable>(
        table_for_work(kernel_width, table_size, points, dims));
  static std::mutex lock;
  static std::map<std::pair<int, int>, std::shared_ptr<const KaiserBesselTable>> tables;
  const std::lock_guard guard(lock);
  auto &table = tables[{kernel_width, table_size}];
  if (!table)
    table = std::make_shared<const KaiserBesselTable>(
        table_for_work(kernel_width, table_size, points, dims));
  return table;
}

void check_table(const KaiserBesselTable &table) {
  check_kernel_width(table.kernel_width);
  check_table_size(table.table_size);
  if (table.values.size() != static_cast<std::size_t>(table.table_size) + 1)
    throw std::invalid_argument("Kaiser-Bessel table holds " + std::to_string(table.values.size()) +
                                " values instead of " +
                                std::to_string(table.table_size + std::int64_t{1}));
}

namespace {

// Kernel weights of the integer offsets i - n/2 for i = 0..n-1: one row of the separable image.
std::vector<float> centred_weights(int n, const KaiserBesselTable &table) {
  std::vector<float> weights(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    weights[i] = kernel_weight(table, static_cast<float>(i - n / 2));
  return weights;
}

} // namespace

void kaiser_bessel_image_2d(float *image, std::array<int, 2> shape,
                            const KaiserBesselTable &table) {
  check_grid_shape(shape, "shape");
  check_table(table);
  const auto w0 = centred_weights(shape[0], table);
  const auto w1 = centred_weights(shape[1], table);
  const std::int64_t n1 = shape[1];
#pragma omp parallel for schedule(static) if (std::int64_t{shape[0]} * n1 >= 1 << 16)
  for (int i = 0; i < shape[0]; ++i)
    for (std::int64_t j = 0; j < n1; ++j)
      image[i * n1 + j] = w1[j] * w0[i];
}

void kaiser_bessel_image_3d(float *image, std::array<int, 3> shape,
                            const KaiserBesselTable &table) {
  check_grid_shape(shape, "shape");
  check_table(table);
  const auto w0 = centred_weights(shape[0], table);
  const auto w1 = centred_weights(shape[1], table);
  const auto w2 = centred_weights(shape[2], table);
  const std::int64_t n1 = shape[1], n2 = shape[2];
#pragma omp parallel for schedule(static) if (std::int64_t{shape[0]} * n1 * n2 >= 1 << 16)
  for (int i = 0; i < shape[0]; ++i)
    for (std::int64_t j = 0; j < n1; ++j) {
      const float w10 = w1[j] * w0[i];
      float *line = image + (i * n1 + j) * n2;
      for (std::int64_t k = 0; k < n2; ++k)
        line[k] = w10 * w2[k];
    }
}

void kaiser_bessel_image_2d(float *image, std::array<int, 2> shape, int kernel_width,
                            int table_size) {
  check_grid_shape(shape, "shape");
  kaiser_bessel_image_2d(
      image, shape, table_for_work(kernel_width, table_size, std::int64_t{shape[0]} * shape[1], 0));
}

void kaiser_bessel_image_3d(float *image, std::array<int, 3> shape, int kernel_width,
                            int table_size) {
  check_grid_shape(shape, "shape");
  const std::int64_t cells = std::int64_t{shape[0]} * shape[1] * shape[2];
  kaiser_bessel_image_3d(image, shape, table_for_work(kernel_width, table_size, cells, 0));
}

} // namespace recon
