#include "phantom/raw_reader.hpp"

#include <bit>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace vortiq {
namespace {

static_assert(std::endian::native == std::endian::little,
              "raw files are little-endian and read without byte swapping");

using Bytes = AlignedVector<unsigned char>;

std::string quoted(const std::string &path) { return ":\"" + path + "\""; }

// Opens the file, checks it holds at least n elements and reads exactly those bytes in one
// read into a zeroed aligned buffer.
Bytes read_elements(const MapFile &map, std::size_t n) {
  std::ifstream file(map.fileName, std::ios::binary);
  if (!file)
    throw std::runtime_error("Failed to read file" + quoted(map.fileName) + ".");
  const auto begin = file.tellg();
  file.seekg(0, std::ios::end);
  const auto end = file.tellg();
  file.seekg(0, std::ios::beg);
  const std::size_t wanted = n * element_size(map.dtype);
  if (begin < 0 || end < begin || static_cast<std::size_t>(end - begin) < wanted)
    throw std::runtime_error("File" + quoted(map.fileName) + " size is smaller than expected.");
  Bytes bytes(wanted);
  if (wanted > 0 &&
      !file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(wanted)))
    throw std::runtime_error("Failed to read file" + quoted(map.fileName) + ".");
  return bytes;
}

template <class T> T load(const unsigned char *p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// Calls fn(index, first, second) for every element, converted to float; real types give a
// second component of 0.
template <class Fn> void for_each_element(const Bytes &bytes, DataType type, std::size_t n, Fn fn) {
  const unsigned char *p = bytes.data();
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

RealMap read_map(const MapFile &map, std::size_t n) {
  if (is_complex(map.dtype))
    throw std::runtime_error("Map file" + quoted(map.fileName) + " has the complex type " +
                             std::string(name_of(map.dtype)) +
                             ", but this map needs a real element type.");
  const Bytes bytes = read_elements(map, n);
  RealMap values(n);
  const double factor = map.factor, offset = map.offset;
  for_each_element(bytes, map.dtype, n, [&](std::size_t i, float v, float) {
    values[i] = static_cast<float>(static_cast<double>(v) * factor + offset);
  });
  return values;
}

RealMap read_map(const MapFile &map, std::size_t n, const std::function<RealMap()> &make_default) {
  if (map.fileName.empty())
    return make_default();
  return read_map(map, n);
}

ComplexMap read_complex_map(const MapFile &map, std::size_t n, MapPair fill) {
  if (map.fileName.empty())
    return ComplexMap(n, fill);
  const Bytes bytes = read_elements(map, n);
  ComplexMap values(n);
  const float f = static_cast<float>(map.factor), o = static_cast<float>(map.offset);
  for_each_element(bytes, map.dtype, n, [&](std::size_t i, float a, float b) {
    values[i] = MapPair{f * a + o, f * b};
  });
  return values;
}

} // namespace vortiq
