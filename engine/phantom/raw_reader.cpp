#include "phantom/raw_reader.hpp"

#include "common/digest.hpp"
#include "common/regular_file.hpp"
#include "maps_in/nifti_volume.hpp"

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace vortiq {
namespace {

static_assert(std::endian::native == std::endian::little,
              "raw files are little-endian and read without byte swapping");

using Bytes = AlignedVector<unsigned char>;

std::string quoted(const std::string &path) { return ":\"" + path + "\""; }

// Opens the file, checks it is a regular file holding at least the grid's elements and reads
// exactly those bytes in one read into a zeroed aligned buffer.
Bytes read_raw_elements(const MapFile &map, const MapGrid &grid) {
  RegularFile file(map.fileName);
  if (!file.opened())
    throw std::runtime_error(file.failure(map.fileName));
  const RawFileFit fit = raw_file_fit(map, grid, file.size());
  if (fit.held < fit.needed)
    throw std::runtime_error("File" + quoted(map.fileName) +
                             " size is smaller than expected.\nIt " + fit.text() + ".");
  const auto wanted = static_cast<std::size_t>(fit.needed);
  Bytes bytes(wanted);
  if (wanted > 0 && !file.read_exactly(bytes.data(), wanted))
    throw std::runtime_error("Failed to read file" + quoted(map.fileName) + ".");
  return bytes;
}

// The elements of a map file as stored, their type and the file's own scaling.
struct Elements {
  Bytes bytes;
  DataType type = DataType::float32;
  double slope = 1.0, intercept = 0.0;
  bool scaled = false; // the file's header asks for a scaling other than none
};

std::string grid_text(const std::int64_t (&dim)[3]) {
  return std::to_string(dim[0]) + " x " + std::to_string(dim[1]) + " x " + std::to_string(dim[2]);
}
std::string grid_text(const MapGrid &grid) {
  return grid_text(grid.dim) + (grid.volumes == 1 ? "" : " x " + std::to_string(grid.volumes));
}

Elements read_nifti_elements(const MapFile &map, const MapGrid &grid) {
  const std::string file = "Map file" + quoted(map.fileName);
  std::optional<DataType> type;
  NiftiVolume volume = read_nifti(map.fileName, [&](const NiftiVolume &header) {
    const std::int64_t dim[3] = {header.grid[0], header.grid[1], header.grid[2]};
    if (header.volumes != grid.volumes)
      throw std::runtime_error(
          file + " holds " + std::to_string(header.volumes) +
          (grid.volumes == 1 ? std::string(" volumes; a map is one volume.")
                             : " volumes; this map is " + std::to_string(grid.volumes) + "."));
    if (dim[0] != grid.dim[0] || dim[1] != grid.dim[1] || dim[2] != grid.dim[2])
      throw std::runtime_error(file + " has the grid " + grid_text(dim) +
                               ", but the phantom's dim is " + grid_text(grid.dim) + ".");
    type = from_nifti_type(header.datatype);
    if (!type)
      throw std::runtime_error(file + " has the NIfTI data type " + header.datatype_name +
                               ", which a map cannot hold.");
    if (map.dtype_given && map.dtype != *type)
      throw std::runtime_error(file + " holds " + std::string(name_of(*type)) +
                               " data by its header, but the command says dtype=" +
                               std::string(name_of(map.dtype)) + ".");
  });
  Elements elements{std::move(volume.bytes), *type};
  // A slope of 0 means the file is not scaled, by the NIfTI rules.
  if (volume.slope != 0.0) {
    elements.slope = volume.slope;
    elements.intercept = volume.intercept;
    elements.scaled = elements.slope != 1.0 || elements.intercept != 0.0;
  }
  return elements;
}

// The elements of a map file; with `digests`, also the digest of what the values are computed
// from (a raw file's type is the command's, the same wherever the file is read).
Elements read_elements(const MapFile &map, const MapGrid &grid, MapDigests *digests) {
  Elements elements = is_nifti_path(map.fileName)
                          ? read_nifti_elements(map, grid)
                          : Elements{read_raw_elements(map, grid), map.dtype};
  if (digests) {
    Digest digest;
    digest.add_number(static_cast<int>(elements.type))
        .add_number(elements.slope)
        .add_number(elements.intercept)
        .add(elements.bytes.data(), elements.bytes.size());
    digests->push_back({map.fileName, digest.value()});
  }
  return elements;
}

template <class T> T load(const unsigned char *p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Calls fn(index, first, second) for every element, converted to float; real types give a
// second component of 0.
template <class Fn>
void for_each_element(const unsigned char *p, DataType type, std::size_t n, Fn fn) {
  auto real = [&]<class T>(T) {
    for (std::size_t i = 0; i < n; ++i)
      fn(i, static_cast<float>(load<T>(p + i * sizeof(T))), 0.0f);
  };
  auto pair = [&]<class T>(T) {
    for (std::size_t i = 0; i < n; ++i)
      fn(i, static_cast<float>(load<T>(p + 2 * i * sizeof(T))),
         static_cast<float>(load<T>(p + (2 * i + 1) * sizeof(T))));
  };
  switch (type) {
  case DataType::int8:
    return real(std::int8_t{});
  case DataType::int16:
    return real(std::int16_t{});
  case DataType::int32:
    return real(std::int32_t{});
  case DataType::int64:
    return real(std::int64_t{});
  case DataType::uint8:
    return real(std::uint8_t{});
  case DataType::uint16:
    return real(std::uint16_t{});
  case DataType::uint32:
    return real(std::uint32_t{});
  case DataType::uint64:
    return real(std::uint64_t{});
  case DataType::float32:
    return real(float{});
  case DataType::float64:
    return real(double{});
  case DataType::complex64:
    return pair(float{});
  case DataType::complex128:
    return pair(double{});
  }
  throw std::invalid_argument("Invalid argument.");
}

} // namespace

// The types it cannot read (RGB, 128-bit floats, bits) have none.
std::optional<DataType> from_nifti_type(int code) {
  switch (code) {
  case 256:
    return DataType::int8;
  case 4:
    return DataType::int16;
  case 8:
    return DataType::int32;
  case 1024:
    return DataType::int64;
  case 2:
    return DataType::uint8;
  case 512:
    return DataType::uint16;
  case 768:
    return DataType::uint32;
  case 1280:
    return DataType::uint64;
  case 16:
    return DataType::float32;
  case 64:
    return DataType::float64;
  case 32:
    return DataType::complex64;
  case 1792:
    return DataType::complex128;
  default:
    return std::nullopt;
  }
}

std::string RawFileFit::text() const {
  return "holds " + std::to_string(held) + " bytes; " + grid +
         (held < needed ? " needs " + std::to_string(needed)
                        : " reads the first " + std::to_string(needed));
}

RawFileFit raw_file_fit(const MapFile &map, const MapGrid &grid, std::uint64_t file_bytes) {
  return {file_bytes, std::uint64_t{grid.elements()} * element_size(map.dtype),
          "the " + grid_text(grid) + " " + std::string(name_of(map.dtype)) + " grid"};
}

std::optional<RawFileFit> raw_file_fit(const MapFile &map, const MapGrid &grid) {
  if (is_nifti_path(map.fileName))
    return std::nullopt;
  const RegularFile file(map.fileName);
  if (!file.opened())
    return std::nullopt;
  return raw_file_fit(map, grid, file.size());
}

std::size_t voxel_count(const Int3 &dim) {
  const std::string text =
      std::to_string(dim.x) + " x " + std::to_string(dim.y) + " x " + std::to_string(dim.z);
  if (dim.x < 0 || dim.y < 0 || dim.z < 0)
    throw std::runtime_error("Invalid phantom dim " + text + ": sizes must not be negative.");
  const std::int64_t count = std::int64_t{dim.x} * dim.y * dim.z;
  if (count > std::numeric_limits<std::int32_t>::max())
    throw std::runtime_error("Invalid phantom dim " + text + ": more than 2147483647 voxels.");
  return static_cast<std::size_t>(count);
}

RealMap convert_map(const unsigned char *data, DataType type, std::size_t n, double factor,
                    double offset) {
  RealMap values(n);
  for_each_element(data, type, n, [&](std::size_t i, float v, float) {
    values[i] = static_cast<float>(static_cast<double>(v) * factor + offset);
  });
  return values;
}

ComplexMap convert_complex_map(const unsigned char *data, DataType type, std::size_t n,
                               double factor, double offset) {
  ComplexMap values(n);
  const float f = static_cast<float>(factor), o = static_cast<float>(offset);
  for_each_element(data, type, n, [&](std::size_t i, float a, float b) {
    values[i] = MapPair{f * a + o, f * b};
  });
  return values;
}

RealMap read_map(const MapFile &map, const MapGrid &grid, MapDigests *digests) {
  const auto refuse_complex = [&map](DataType type) {
    if (is_complex(type))
      throw std::runtime_error("Map file" + quoted(map.fileName) + " has the complex type " +
                               std::string(name_of(type)) +
                               ", but this map needs a real element type.");
  };
  refuse_complex(map.dtype);
  const Elements elements = read_elements(map, grid, digests);
  refuse_complex(elements.type);
  const std::size_t n = grid.elements();
  if (!elements.scaled)
    return convert_map(elements.bytes.data(), elements.type, n, map.factor, map.offset);
  RealMap values(n);
  const double factor = map.factor, offset = map.offset;
  const double slope = elements.slope, intercept = elements.intercept;
  for_each_element(elements.bytes.data(), elements.type, n, [&](std::size_t i, float v, float) {
    values[i] = static_cast<float>((static_cast<double>(v) * slope + intercept) * factor + offset);
  });
  return values;
}

RealMap read_map(const MapFile &map, const MapGrid &grid,
                 const std::function<RealMap()> &make_default, MapDigests *digests) {
  if (map.fileName.empty())
    return make_default();
  return read_map(map, grid, digests);
}

ComplexMap read_complex_map(const MapFile &map, const MapGrid &grid, MapPair fill,
                            MapDigests *digests) {
  const std::size_t n = grid.voxels;
  if (map.fileName.empty())
    return ComplexMap(n, fill);
  const Elements elements = read_elements(map, grid, digests);
  if (elements.scaled)
    throw std::runtime_error("Map file" + quoted(map.fileName) +
                             " has an intensity scaling in its header, which is not defined for "
                             "a (gain, phase) map; store the values unscaled.");
  return convert_complex_map(elements.bytes.data(), elements.type, n, map.factor, map.offset);
}

} // namespace vortiq
