#pragma once
// Reads phantom maps from headerless little-endian raw volumes (x fastest, then y, then z),
// converting the element type and applying the map's factor and offset.

#include "common/aligned_allocator.hpp"
#include "phantom/phantom.hpp"

#include <cstddef>
#include <functional>

namespace vortiq {

using RealMap = AlignedVector<float>;

// One element of a transmit or receive field map. The components are not real and imaginary
// parts: the first is a gain, the second a phase in radians.
struct MapPair {
  float first = 0.0f;
  float second = 0.0f;
};
using ComplexMap = AlignedVector<MapPair>;

// Number of elements of a map over `dim` (x * y * z). Throws a clear error when the product
// is negative or does not fit a signed 32-bit count, so no reader ever sizes a buffer from it.
std::size_t voxel_count(const Int3 &dim);

// Real map of n elements: value = float(double(v) * factor + offset). The file must exist and
// hold at least n elements of a real dtype; complex dtypes are refused with a clear message.
RealMap read_map(const MapFile &map, std::size_t n);
// As above, but a map without a file name is `make_default()` as produced (no factor/offset).
RealMap read_map(const MapFile &map, std::size_t n, const std::function<RealMap()> &make_default);
// Complex map of n pairs: (f*a + o, f*b) in single precision, a real dtype read as (v, 0). A map
// without a file name is n copies of `fill`.
ComplexMap read_complex_map(const MapFile &map, std::size_t n, MapPair fill);

} // namespace vortiq
