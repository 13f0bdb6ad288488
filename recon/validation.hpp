#pragma once
// Argument checks shared by the C++ routines and the Python bindings. Each throws
// std::invalid_argument (ValueError in Python) with a message naming the argument, so that a
// bad call fails before any memory is touched.

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

namespace recon {

// Cell indices are 32-bit: every grid holds fewer than 2^31 cells.
inline constexpr std::int64_t max_grid_cells = (std::int64_t{1} << 31) - 1;

void check_kernel_width(int kernel_width);
void check_table_size(int table_size);
void check_iteration(int iteration);

// Every entry positive and the product below 2^31; `name` is the argument's keyword.
void check_grid_shape(std::span<const int> shape, const char *name);

// Formats a shape the way numpy prints it: "(3,)", "(2, 5)".
std::string format_shape(std::span<const std::int64_t> shape);

// `shape` of an array read as rows along its last axis: at least one dimension is required.
void check_has_sample_axis(std::span<const std::int64_t> shape, const char *name);

// An array that belongs to the reference array (coordinates beside signals, say) must have
// the same number of samples per row and the same number of elements.
void check_same_rows(std::span<const std::int64_t> shape, const char *name,
                     std::span<const std::int64_t> reference, const char *reference_name);

// Rows and samples per row of an array of this shape under the batch rule.
struct RowLayout {
  std::int64_t rows = 1;
  std::int64_t samples = 0;
};
RowLayout row_layout(std::span<const std::int64_t> shape);

// A call that would take more memory than the machine has, refused before anything large is
// allocated. A std::bad_alloc, so it reaches Python as MemoryError, but one saying what was
// asked for.
class MemoryShortage : public std::bad_alloc {
public:
  explicit MemoryShortage(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// The machine's physical memory in bytes.
double physical_memory();

// Throws MemoryShortage "<what> would take X GiB of memory, the machine has Y GiB" when
// `bytes` exceeds `available`. Bytes are counted in doubles: a batch of many rows of a large
// grid can exceed 2^64.
void check_memory(double bytes, const std::string &what, double available);

std::string format_ints(std::span<const int> values);

// "1 grid", "2 grids": a count with its noun.
std::string counted(std::int64_t n, const std::string &noun);

} // namespace recon
