#include "validation.hpp"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace recon {

namespace {

[[noreturn]] void reject(const std::string &message) { throw std::invalid_argument(message); }

std::string gibibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  return text;
}

} // namespace

std::string format_ints(std::span<const int> values) {
  std::string text = "(";
  for (std::size_t i = 0; i < values.size(); ++i)
    text += (i ? ", " : "") + std::to_string(values[i]);
  return text + ")";
}

std::string counted(std::int64_t n, const std::string &noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

double physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) // unknown: refuse nothing on its account
    return std::numeric_limits<double>::infinity();
  return static_cast<double>(pages) * static_cast<double>(page_size);
}

void check_memory(double bytes, const std::string &what, double available) {
  if (bytes > available)
    throw MemoryShortage(what + " would take " + gibibytes(bytes) + " of memory, the machine has " +
                         gibibytes(available));
}

void check_kernel_width(int kernel_width) {
  if (kernel_width < 2 || kernel_width > 5)
    reject("kernel_width must be 2, 3, 4 or 5, got " + std::to_string(kernel_width));
}

void check_table_size(int table_size) {
  if (table_size < 1)
    reject("table_size must be at least 1, got " + std::to_string(table_size));
}

void check_iteration(int iteration) {
  if (iteration < 1)
    reject("iteration must be at least 1, got " + std::to_string(iteration));
}

void check_grid_shape(std::span<const int> shape, const char *name) {
  std::int64_t cells = 1;
  for (int n : shape) {
    if (n < 1)
      reject(std::string(name) + " entries must be positive, got " + format_ints(shape));
    cells *= n;
    if (cells > max_grid_cells)
      reject(std::string(name) + " " + format_ints(shape) +
             " has too many cells: a grid must hold fewer than 2^31 cells");
  }
}

std::string format_shape(std::span<const std::int64_t> shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i)
    text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + (shape.size() == 1 ? ",)" : ")");
}

void check_has_sample_axis(std::span<const std::int64_t> shape, const char *name) {
  if (shape.empty())
    reject(std::string(name) +
           " must have at least one dimension (samples along its last axis), got a "
           "zero-dimensional array");
}

void check_same_rows(std::span<const std::int64_t> shape, const char *name,
                     std::span<const std::int64_t> reference, const char *reference_name) {
  check_has_sample_axis(shape, name);
  const RowLayout mine = row_layout(shape);
  const RowLayout theirs = row_layout(reference);
  if (mine.samples != theirs.samples || mine.rows * mine.samples != theirs.rows * theirs.samples)
    reject(std::string(name) + " has shape " + format_shape(shape) + " but " + reference_name +
           " has shape " + format_shape(reference) +
           ": they must have the same number of samples per row (last axis) and the same "
           "number of elements");
}

RowLayout row_layout(std::span<const std::int64_t> shape) {
  RowLayout layout;
  if (shape.empty())
    return layout;
  for (std::size_t i = 0; i + 1 < shape.size(); ++i)
    layout.rows *= shape[i];
  layout.samples = shape.back();
  return layout;
}

} // namespace recon
