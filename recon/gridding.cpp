#include "gridding.hpp"

#include "spreading/spread_plan.hpp"
#include "validation.hpp"

namespace recon {

void check_grid_rows_memory(RowLayout rows, std::span<const int> output_shape, int kernel_width,
                            double available) {
  std::int64_t cells = 1;
  for (int n : output_shape)
    cells *= n;
  const double grids = static_cast<double>(rows.rows) * static_cast<double>(cells);
  const double working =
      detail::SpreadPlan::working_bytes(rows.samples, output_shape, kernel_width);
  check_memory(grids * sizeof(std::complex<float>) + working,
               counted(rows.rows, "grid") + " of output_shape " + format_ints(output_shape) +
                   " and the sorted samples and bin blocks of one row",
               available);
}

void grid_row_2d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, std::int64_t n, std::array<int, 2> output_shape,
                 const KaiserBesselTable &table) {
  check_grid_shape(output_shape, "output_shape");
  check_table(table);
  detail::SpreadPlan(output_shape, kx, ky, nullptr, n, table).spread(signals, grid);
}

void grid_row_2d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, std::int64_t n, std::array<int, 2> output_shape, int kernel_width,
                 int table_size) {
  grid_rows_2d(grid, signals, kx, ky, {1, n}, output_shape, kernel_width, table_size);
}

void grid_rows_2d(std::complex<float> *grids, const std::complex<float> *signals, const float *kx,
                  const float *ky, RowLayout rows, std::array<int, 2> output_shape,
                  int kernel_width, int table_size) {
  check_grid_shape(output_shape, "output_shape");
  check_kernel_width(kernel_width);
  check_grid_rows_memory(rows, output_shape, kernel_width);
  const auto table = shared_table(kernel_width, table_size, rows.rows * rows.samples, 2);
  const std::int64_t cells = std::int64_t{output_shape[0]} * output_shape[1];
  for (std::int64_t r = 0; r < rows.rows; ++r) {
    const std::int64_t first = r * rows.samples;
    grid_row_2d(grids + r * cells, signals + first, kx + first, ky + first, rows.samples,
                output_shape, *table);
  }
}

void grid_row_3d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, const float *kz, std::int64_t n, std::array<int, 3> output_shape,
                 const KaiserBesselTable &table) {
  check_grid_shape(output_shape, "output_shape");
  check_table(table);
  detail::SpreadPlan(output_shape, kx, ky, kz, n, table).spread(signals, grid);
}

void grid_row_3d(std::complex<float> *grid, const std::complex<float> *signals, const float *kx,
                 const float *ky, const float *kz, std::int64_t n, std::array<int, 3> output_shape,
                 int kernel_width, int table_size) {
  grid_rows_3d(grid, signals, kx, ky, kz, {1, n}, output_shape, kernel_width, table_size);
}

void grid_rows_3d(std::complex<float> *grids, const std::complex<float> *signals, const float *kx,
                  const float *ky, const float *kz, RowLayout rows, std::array<int, 3> output_shape,
                  int kernel_width, int table_size) {
  check_grid_shape(output_shape, "output_shape");
  check_kernel_width(kernel_width);
  check_grid_rows_memory(rows, output_shape, kernel_width);
  const auto table = shared_table(kernel_width, table_size, rows.rows * rows.samples, 3);
  const std::int64_t cells = std::int64_t{output_shape[0]} * output_shape[1] * output_shape[2];
  for (std::int64_t r = 0; r < rows.rows; ++r) {
    const std::int64_t first = r * rows.samples;
    grid_row_3d(grids + r * cells, signals + first, kx + first, ky + first, kz + first,
                rows.samples, output_shape, *table);
  }
}

} // namespace recon
