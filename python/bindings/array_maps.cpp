#include "array_maps.hpp"

namespace vortiq::bindings {

namespace {

DataType data_type_of(const py::dtype &dtype, const std::string &name) {
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  if (kind == 'i' && (size == 1 || size == 2 || size == 4 || size == 8))
    return size == 1   ? DataType::int8
           : size == 2 ? DataType::int16
           : size == 4 ? DataType::int32
                       : DataType::int64;
  if (kind == 'u' && (size == 1 || size == 2 || size == 4 || size == 8))
    return size == 1   ? DataType::uint8
           : size == 2 ? DataType::uint16
           : size == 4 ? DataType::uint32
                       : DataType::uint64;
  if (kind == 'f' && (size == 4 || size == 8))
    return size == 4 ? DataType::float32 : DataType::float64;
  if (kind == 'c' && (size == 8 || size == 16))
    return size == 8 ? DataType::complex64 : DataType::complex128;
  throw py::value_error(name + ": unsupported element type " + py::repr(dtype).cast<std::string>() +
                        ".");
}

} // namespace

std::optional<ArrayMap> array_map(const py::object &value, const std::string &name) {
  if (value.is_none())
    return std::nullopt;
  if (!py::isinstance<py::array>(value))
    throw py::value_error(name + ": expected a numpy array.");
  py::array array = py::reinterpret_borrow<py::array>(value);
  if (!(array.flags() & py::array::c_style) || !array.dtype().attr("isnative").cast<bool>())
    throw py::value_error(name + ": expected a C-contiguous numpy array in native byte order.");
  ArrayMap map;
  map.type = data_type_of(array.dtype(), name);
  map.data = static_cast<const unsigned char *>(array.data());
  map.size = static_cast<std::size_t>(array.size());
  map.array = std::move(array);
  return map;
}

// The grid of an array phantom, as the package gives it: (x, y, z) triples.
Phantom geometry(const std::array<std::int32_t, 3> &dim, const Subvoxels &sub,
                 const std::array<double, 3> &fov, std::int32_t isochromats_per_voxel) {
  Phantom phantom;
  phantom.dim = {dim[0], dim[1], dim[2]};
  phantom.subvoxel_dim = {sub.counts[0], sub.counts[1], sub.counts[2]};
  phantom.subvoxel_auto = sub.automatic;
  phantom.intravoxel_samples_per_turn = sub.samples_per_turn;
  phantom.intravoxel_max_points = sub.max_points;
  phantom.actual_dim = {fov[0], fov[1], fov[2]};
  phantom.isochromats_per_voxel = isochromats_per_voxel;
  return phantom;
}

} // namespace vortiq::bindings
