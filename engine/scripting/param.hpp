#pragma once
// Parametric values: a number (or waveform) that is either fixed or picked from a table by the
// counters of enclosing loops, evaluated anew every time the compiler places the item holding it.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vortiq {

// One enclosing loop while compiling. `id` views the recorded loop's id, which outlives the
// compilation, so pushing a frame allocates nothing.
struct LoopFrame {
  std::int32_t counter = 0;
  std::int32_t loop_size = 0;
  std::string_view id;
};

template <class T> struct ParamTable {
  ParamTable() = default;
  ParamTable(std::vector<T> table_values, std::vector<std::string> loop_ids,
             std::string recorded_at = {})
      : values(std::move(table_values)), names(std::move(loop_ids)),
        origin(std::move(recorded_at)) {}

  std::vector<T> values;          // the entries
  std::vector<std::string> names; // loop ids, most significant digit first
  std::string origin;             // where the script recorded it ("\"seq.py\", line 12"), or ""
};

// Plain value (alternative 0) or table (alternative 1).
template <class T> using Param = std::variant<T, ParamTable<T>>;

using ParamFloat = Param<double>;
using ParamInt = Param<std::int32_t>;
using ParamFloatList = Param<std::vector<double>>;
using ParamComplexList = Param<std::vector<std::complex<double>>>;

// Table index for `names` in `frames` (outermost first): index = index * loop_size + counter per
// name, with the frame found by searching from the outermost frame inwards. The arithmetic wraps
// modulo 2^32 like 32-bit signed integers. Returns false when a name matches no frame.
bool table_index(const std::vector<std::string> &names, std::span<const LoopFrame> frames,
                 std::int32_t &index);

// Entry `index` of a table of `count` (> 0) values: the index sign-extended to 64 bits, read as
// unsigned and taken modulo `count` (so -1 of 8 values is entry 7, -1 of 3 values entry 0).
inline std::size_t table_entry(std::int32_t index, std::size_t count) {
  const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(index));
  return static_cast<std::size_t>(wide % count);
}

// The entry of a table of `count` values for `names` in `frames` (table_entry). A name that
// matches no enclosing loop is an error that names it, the table's `origin` and the loops that
// do enclose the placement; an empty table is a clear error too.
std::size_t select_entry(const std::vector<std::string> &names, std::size_t count,
                         std::span<const LoopFrame> frames, const std::string &origin = {});

// The value of `param` in the loop context `frames`; a reference into the parameter, never a copy.
template <class T> const T &evaluate(const Param<T> &param, std::span<const LoopFrame> frames) {
  if (const T *plain = std::get_if<0>(&param))
    return *plain;
  const ParamTable<T> &table = std::get<1>(param);
  return table.values[select_entry(table.names, table.values.size(), frames, table.origin)];
}

} // namespace vortiq
