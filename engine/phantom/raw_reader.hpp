#pragma once
// Reads phantom maps from headerless little-endian raw volumes (x fastest, then y, then z) or
// from NIfTI files (".nii", ".nii.gz": grid, type and scaling from the header), converting the
// element type and applying the map's factor and offset.

#include "common/aligned_allocator.hpp"
#include "phantom/phantom.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The grid a map must fill. From a count alone (a line of n voxels), raw files need nothing
// more; a NIfTI file's grid must equal `dim`. A map of several components per voxel (the six of a
// diffusion tensor) holds `volumes` grids one after the other, as a 4D NIfTI file does.
struct MapGrid {
  std::size_t voxels = 0;
  std::int64_t dim[3] = {0, 0, 0};
  std::int64_t volumes = 1;
  MapGrid(std::size_t n) : voxels(n), dim{static_cast<std::int64_t>(n), 1, 1} {}
  MapGrid(const Int3 &d, std::int64_t volume_count = 1)
      : voxels(voxel_count(d)), dim{d.x, d.y, d.z}, volumes(volume_count) {}
  std::size_t elements() const { return voxels * static_cast<std::size_t>(volumes); }
};

// The size of a raw map file against the bytes the grid reads from it: the reader refuses a
// shorter file and reads the first `needed` bytes of a longer one.
struct RawFileFit {
  std::uint64_t held = 0, needed = 0;
  std::string grid; // "the 64 x 64 x 1 float32 grid"
  // "holds 8192 bytes; the 128 x 128 x 1 float32 grid needs 65536" for a short file,
  // "holds 65536 bytes; the 64 x 64 x 1 float32 grid reads the first 16384" for a longer one.
  std::string text() const;
};
RawFileFit raw_file_fit(const MapFile &map, const MapGrid &grid, std::uint64_t file_bytes);
// The same for the file of `map` as it is now; none for a NIfTI file, whose header gives its
// size, and for a file that does not open (reading it says why).
std::optional<RawFileFit> raw_file_fit(const MapFile &map, const MapGrid &grid);

// The element conversion of every map, from n elements of `type` stored little-endian at
// `data` (a file's bytes or an array in memory): a real map gets float(double(float(v)) *
// factor + offset), refusing nothing (the caller checks that the type is real); a complex map
// gets (f*a + o, f*b) in single precision with f and o the factor and offset as floats, a real
// type giving (f*v + o, 0).
// The element type of a NIfTI data type code (DT_*), if a map can hold it.
std::optional<DataType> from_nifti_type(int code);

RealMap convert_map(const unsigned char *data, DataType type, std::size_t n, double factor,
                    double offset);
ComplexMap convert_complex_map(const unsigned char *data, DataType type, std::size_t n,
                               double factor, double offset);

// What each map file's values were computed from, in the order the files were read: the file
// name and a digest of the element bytes as the reader read them, with their element type and
// the file's own scaling. Two readings of a map with equal digests give the same values.
struct MapDigest {
  std::string file_name;
  std::uint64_t digest = 0;
};
using MapDigests = std::vector<MapDigest>;

// Real map of n elements: value = float(double(v) * factor + offset). The file must exist and
// hold at least n elements of a real dtype; complex dtypes are refused with a clear message.
// A NIfTI file's own scaling comes first: value = float((v * slope + intercept) * factor +
// offset), in double precision. With `digests`, the file's digest is appended to them.
RealMap read_map(const MapFile &map, const MapGrid &grid, MapDigests *digests = nullptr);
// As above, but a map without a file name is `make_default()` as produced (no factor/offset).
RealMap read_map(const MapFile &map, const MapGrid &grid,
                 const std::function<RealMap()> &make_default, MapDigests *digests = nullptr);
// Complex map of n pairs: (f*a + o, f*b) in single precision, a real dtype read as (v, 0). A map
// without a file name is n copies of `fill`. A NIfTI file with a scaling other than none is
// refused: the standard does not say what it does to complex or (gain, phase) data. With
// `digests`, as above.
ComplexMap read_complex_map(const MapFile &map, const MapGrid &grid, MapPair fill,
                            MapDigests *digests = nullptr);

} // namespace vortiq
