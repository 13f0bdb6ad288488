#pragma once
// Phantom maps as the package hands them over: numpy arrays, read by the isochromat builder
// through its MapSource interface without a copy.

#include "phantom/isochromat_set.hpp"
#include "phantom/phantom.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortiq::bindings {

namespace py = pybind11;

// One map as the package hands it over: a C-contiguous, native-order numpy array whose element
// type is one the raw reader knows. The array is referenced, not copied; the builder converts it
// when it asks for the map.
struct ArrayMap {
  py::array array;
  DataType type = DataType::float32;
  const unsigned char *data = nullptr;
  std::size_t size = 0;
};

// The map `value` (None: no map), checked: a ValueError naming `name` for anything but a
// C-contiguous native-order array of a type the raw reader knows.
std::optional<ArrayMap> array_map(const py::object &value, const std::string &name);

// The package's arrays as the builder's map source. Safe without the interpreter lock: it only
// reads the buffers of arrays it holds references to.
class ArrayMaps final : public MapSource {
public:
  ArrayMaps(const py::dict &real, const py::object &transmit, const py::list &receive,
            std::shared_ptr<const RigidMotion> motion = nullptr)
      : motion_(std::move(motion)) {
    const char *names[] = {"pd", "t1", "t2",        "t2star",          "b0", "gx", "gy", "gz", "vx",
                           "vy", "vz", "diffusion", "diffusion_tensor"};
    static_assert(std::size(names) == real_count);
    for (int q = 0; q < real_count; ++q)
      real_[q] =
          array_map(real.contains(names[q]) ? py::object(real[names[q]]) : py::none(), names[q]);
    transmit_ = array_map(transmit, "b1_plus");
    for (std::size_t c = 0; c < receive.size(); ++c)
      receive_.push_back(array_map(receive[c], "b1_minus[" + std::to_string(c) + "]"));
  }

  RealMap real_map(RealQuantity quantity, std::size_t n,
                   const std::function<RealMap()> &make_default) const override {
    const std::optional<ArrayMap> &map = real_[static_cast<int>(quantity)];
    if (!map)
      return make_default(); // pd, t1 and t2 were required before any map was asked for
    if (is_complex(map->type))
      throw std::runtime_error("A real map was given a complex array.");
    return convert_map(checked(*map, n), map->type, n, 1.0, 0.0);
  }
  bool has_map(RealQuantity quantity) const override {
    return real_[static_cast<int>(quantity)].has_value();
  }
  ComplexMap transmit_map(std::size_t n, MapPair fill) const override {
    return pair_map(transmit_, n, fill);
  }
  std::size_t receive_channels() const override { return receive_.size(); }
  void require_tissue_maps() const override {
    for (int q = 0; q < 3; ++q)
      if (!real_[q])
        throw std::runtime_error("The phantom has no pd, t1 or t2 map.");
  }
  ComplexMap receive_map(std::size_t channel, std::size_t n, MapPair fill) const override {
    return pair_map(receive_.at(channel), n, fill);
  }
  std::shared_ptr<const RigidMotion> rigid_motion() const override { return motion_; }
  std::string origin(RealQuantity quantity) const override {
    return quantity == RealQuantity::diffusion_tensor ? "The diffusion tensor map"
                                                      : "The diffusion map";
  }

private:
  // A map shorter or longer than the grid would be read out of bounds or misplaced.
  static const unsigned char *checked(const ArrayMap &map, std::size_t n) {
    if (map.size != n)
      throw std::runtime_error("A phantom map holds " + std::to_string(map.size) +
                               " values, the grid " + std::to_string(n) + ".");
    return map.data;
  }
  static ComplexMap pair_map(const std::optional<ArrayMap> &map, std::size_t n, MapPair fill) {
    if (!map)
      return ComplexMap(n, fill);
    return convert_complex_map(checked(*map, n), map->type, n, 1.0, 0.0);
  }

  static constexpr int real_count = 13;
  std::optional<ArrayMap> real_[real_count]; // in the order of RealQuantity
  std::optional<ArrayMap> transmit_;
  std::vector<std::optional<ArrayMap>> receive_;
  std::shared_ptr<const RigidMotion> motion_;
};

// The sub-voxels of an array phantom: three counts, or auto with its samples per turn and its
// cap on isochromats per voxel.
struct Subvoxels {
  std::array<std::int32_t, 3> counts{1, 1, 1};
  bool automatic = false;
  std::int32_t samples_per_turn = default_samples_per_turn;
  std::int32_t max_points = default_intravoxel_max_points;
};

// The grid of an array phantom, as the package gives it: (x, y, z) triples.
Phantom geometry(const std::array<std::int32_t, 3> &dim, const Subvoxels &sub,
                 const std::array<double, 3> &fov, std::int32_t isochromats_per_voxel);

} // namespace vortiq::bindings
