#pragma once
// Pieces the `recon` module's bindings share: array types, argument checks and conversions.

#include "validation.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace recon::bindings {

namespace py = pybind11;

using Shape = std::vector<std::int64_t>;

// Arrays the routines read as contiguous, aligned row-major blocks: numpy copies only when
// needed. An array can be C-contiguous yet start at an odd address (a view into a packed
// buffer); the routines' loads of T require T's alignment, so such arrays are copied too.
constexpr int aligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
template <class T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast | aligned>;

inline Shape shape_of(const py::array &a) { return Shape(a.shape(), a.shape() + a.ndim()); }

// Runs argument checks, turning their failures into ValueError, and a request beyond the
// machine's memory into MemoryError, prefixed with the function.
template <class Checks> void check_arguments(const char *function, Checks &&checks) {
  try {
    checks();
  } catch (const std::invalid_argument &e) {
    throw py::value_error(std::string(function) + ": " + e.what());
  } catch (const MemoryShortage &e) {
    throw MemoryShortage(std::string(function) + ": " + e.what());
  }
}

// a.astype(dtype), taken as a C-ordered array of T; numpy's own errors propagate unchanged.
// copy=False: an array that already has the dtype is read in place instead of copied.
template <class T> CArray<T> converted(const py::array &a, const char *dtype) {
  return CArray<T>(a.attr("astype")(dtype, py::arg("copy") = false));
}

// Registers fft and nufft_adjoint.
void bind_nufft(py::module_ &m);

} // namespace recon::bindings
