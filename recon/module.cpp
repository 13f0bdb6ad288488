// The `recon` Python module: thin bindings that check and convert numpy arguments, then call
// the plain C++ routines on the whole batch with the interpreter lock released.

#include "bindings.hpp"
#include "density.hpp"
#include "gridding.hpp"
#include "kaiser_bessel.hpp"
#include "validation.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using recon::RowLayout;
using recon::bindings::CArray;
using recon::bindings::check_arguments;
using recon::bindings::converted;
using recon::bindings::Shape;
using recon::bindings::shape_of;

// Lets Ctrl-C end a long density run between iterations.
void raise_pending_signals() {
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() != 0)
    throw py::error_already_set();
}

// Density progress text through Python's sys.stdout, so that a notebook or a redirected
// sys.stdout shows it: buffered here, handed over (with the interpreter lock) at every flush.
// A sys.stdout that fails is reported as unraisable and the run goes on.
class PythonStdout : public std::streambuf {
public:
  ~PythonStdout() override { sync(); }

protected:
  int overflow(int c) override {
    if (c != EOF)
      text_.push_back(static_cast<char>(c));
    return c == EOF ? 0 : c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    if (text_.empty())
      return 0;
    py::gil_scoped_acquire gil;
    try {
      py::object out = py::module_::import("sys").attr("stdout");
      if (!out.is_none()) {
        out.attr("write")(text_);
        out.attr("flush")();
      }
    } catch (py::error_already_set &error) {
      // An interrupt that Python noticed during the write is tripped again, so that the check
      // between iterations (or the interpreter, after the last record) still raises it.
      if (error.matches(PyExc_KeyboardInterrupt))
        PyErr_SetInterrupt();
      else
        error.discard_as_unraisable("recon.density progress");
    }
    text_.clear();
    return 0;
  }

private:
  std::string text_;
};

// Discards the progress text of a silent run.
class NullBuffer : public std::streambuf {
protected:
  int overflow(int c) override { return c == EOF ? 0 : c; }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// Whether sys.stdout redraws a line in place: a terminal, or a notebook's output stream. A file
// or a pipe (a log) gets one line per record instead.
bool stdout_redraws_in_place() {
  const py::object out = py::module_::import("sys").attr("stdout");
  if (out.is_none())
    return false;
  try {
    if (out.attr("isatty")().cast<bool>())
      return true;
  } catch (py::error_already_set &) { // a stream without isatty is not a terminal
  }
  const std::string module = py::str(py::type::handle_of(out).attr("__module__"));
  return module.rfind("ipykernel", 0) == 0;
}

// The stream of one density call: sys.stdout or nowhere.
struct ProgressStream {
  explicit ProgressStream(bool verbose)
      : buffer(verbose ? static_cast<std::streambuf *>(&python) : &null), stream(buffer),
        in_place(verbose && stdout_redraws_in_place()) {}
  recon::DensityProgress progress() { return {&stream, raise_pending_signals, in_place}; }
  PythonStdout python;
  NullBuffer null;
  std::streambuf *buffer;
  std::ostream stream;
  bool in_place;
};

template <std::size_t D>
void check_common(const std::array<int, D> &grid, const char *grid_name, int kernel_width,
                  int table_size) {
  recon::check_grid_shape(grid, grid_name);
  recon::check_kernel_width(kernel_width);
  recon::check_table_size(table_size);
}

// --- density ------------------------------------------------------------------------------

py::array density_2d(const py::array &kx, const py::array &ky, std::array<int, 2> shape,
                     int iteration, float alpha, int kernel_width, int table_size, bool verbose) {
  const Shape kx_shape = shape_of(kx);
  const RowLayout layout = recon::row_layout(kx_shape);
  check_arguments("density", [&] {
    recon::check_has_sample_axis(kx_shape, "kx");
    recon::check_same_rows(shape_of(ky), "ky", kx_shape, "kx");
    check_common(shape, "shape", kernel_width, table_size);
    recon::check_iteration(iteration);
    recon::check_density_rows_memory(layout, shape, kernel_width);
  });
  CArray<float> result(kx_shape);
  const auto x = converted<float>(kx, "float32");
  const auto y = converted<float>(ky, "float32");
  float *w = result.mutable_data();
  const float *px = x.data(), *py_ = y.data();
  ProgressStream stream(verbose); // outlives the unlocked block: its last flush takes the lock
  {
    py::gil_scoped_release unlocked;
    recon::estimate_density_rows_2d(w, px, py_, layout, shape, iteration, alpha, kernel_width,
                                    table_size, stream.progress());
  }
  return result;
}

py::array density_3d(const CArray<float> &kx, const CArray<float> &ky, const CArray<float> &kz,
                     std::array<int, 3> shape, int iteration, float alpha, int kernel_width,
                     int table_size, bool verbose) {
  const Shape kx_shape = shape_of(kx);
  const RowLayout layout = recon::row_layout(kx_shape);
  check_arguments("density", [&] {
    recon::check_has_sample_axis(kx_shape, "kx");
    recon::check_same_rows(shape_of(ky), "ky", kx_shape, "kx");
    recon::check_same_rows(shape_of(kz), "kz", kx_shape, "kx");
    check_common(shape, "shape", kernel_width, table_size);
    recon::check_iteration(iteration);
    recon::check_density_rows_memory(layout, shape, kernel_width);
  });
  // The arguments arrive as C-ordered float32 arrays already, so no further astype is needed.
  CArray<float> result(kx_shape);
  float *w = result.mutable_data();
  const float *px = kx.data(), *py_ = ky.data(), *pz = kz.data();
  ProgressStream stream(verbose); // outlives the unlocked block: its last flush takes the lock
  {
    py::gil_scoped_release unlocked;
    recon::estimate_density_rows_3d(w, px, py_, pz, layout, shape, iteration, alpha, kernel_width,
                                    table_size, stream.progress());
  }
  return result;
}

// --- gridding -----------------------------------------------------------------------------

// The complex64 grids in the dtype the signals imply: complex and floating signals get their
// own dtype back, the real part only for real ones (the imaginary parts are zero, and numpy
// would otherwise warn about discarding them on every call). Integer and boolean signals keep
// complex64: a grid holds weighted sums, which an integer dtype would truncate and wrap.
py::object as_signal_dtype(const py::array &grids, const py::dtype &dtype) {
  const char kind = dtype.kind();
  if (kind == 'b' || kind == 'i' || kind == 'u')
    return grids;
  if (kind == 'f')
    return grids.attr("real").attr("astype")(dtype);
  return grids.attr("astype")(dtype, py::arg("copy") = false);
}

template <std::size_t D> Shape grid_batch_shape(const Shape &signals, std::array<int, D> grid) {
  Shape shape(signals.begin(), signals.end() - 1);
  shape.insert(shape.end(), grid.begin(), grid.end());
  return shape;
}

py::object gridding_2d(const py::array &signals, const py::array &kx, const py::array &ky,
                       std::array<int, 2> output_shape, int kernel_width, int table_size) {
  const Shape signal_shape = shape_of(signals);
  const RowLayout layout = recon::row_layout(signal_shape);
  check_arguments("gridding", [&] {
    recon::check_has_sample_axis(signal_shape, "signals");
    recon::check_same_rows(shape_of(kx), "kx", signal_shape, "signals");
    recon::check_same_rows(shape_of(ky), "ky", signal_shape, "signals");
    check_common(output_shape, "output_shape", kernel_width, table_size);
    recon::check_grid_rows_memory(layout, output_shape, kernel_width);
  });
  const auto s = converted<std::complex<float>>(signals, "complex64");
  const auto x = converted<float>(kx, "float32");
  const auto y = converted<float>(ky, "float32");
  CArray<std::complex<float>> result(grid_batch_shape(signal_shape, output_shape));
  std::complex<float> *grid = result.mutable_data();
  const std::complex<float> *ps = s.data();
  const float *px = x.data(), *py_ = y.data();
  {
    py::gil_scoped_release unlocked;
    recon::grid_rows_2d(grid, ps, px, py_, layout, output_shape, kernel_width, table_size);
  }
  return as_signal_dtype(result, signals.dtype());
}

py::object gridding_3d(const py::array &signals, const py::array &kx, const py::array &ky,
                       const py::array &kz, std::array<int, 3> output_shape, int kernel_width,
                       int table_size) {
  const Shape signal_shape = shape_of(signals);
  const RowLayout layout = recon::row_layout(signal_shape);
  check_arguments("gridding", [&] {
    recon::check_has_sample_axis(signal_shape, "signals");
    recon::check_same_rows(shape_of(kx), "kx", signal_shape, "signals");
    recon::check_same_rows(shape_of(ky), "ky", signal_shape, "signals");
    recon::check_same_rows(shape_of(kz), "kz", signal_shape, "signals");
    check_common(output_shape, "output_shape", kernel_width, table_size);
    recon::check_grid_rows_memory(layout, output_shape, kernel_width);
  });
  const auto s = converted<std::complex<float>>(signals, "complex64");
  const auto x = converted<float>(kx, "float32");
  const auto y = converted<float>(ky, "float32");
  const auto z = converted<float>(kz, "float32");
  CArray<std::complex<float>> result(grid_batch_shape(signal_shape, output_shape));
  std::complex<float> *grid = result.mutable_data();
  const std::complex<float> *ps = s.data();
  const float *px = x.data(), *py_ = y.data(), *pz = z.data();
  {
    py::gil_scoped_release unlocked;
    recon::grid_rows_3d(grid, ps, px, py_, pz, layout, output_shape, kernel_width, table_size);
  }
  return as_signal_dtype(result, signals.dtype());
}

// --- kaiser_bessel ------------------------------------------------------------------------

template <std::size_t D>
py::array kaiser_bessel(std::array<int, D> shape, int kernel_width, int table_size) {
  check_arguments("kaiser_bessel", [&] { check_common(shape, "shape", kernel_width, table_size); });
  CArray<float> image(Shape(shape.begin(), shape.end()));
  float *data = image.mutable_data();
  {
    py::gil_scoped_release unlocked;
    if constexpr (D == 2)
      recon::kaiser_bessel_image_2d(data, shape, kernel_width, table_size);
    else
      recon::kaiser_bessel_image_3d(data, shape, kernel_width, table_size);
  }
  return image;
}

} // namespace

PYBIND11_MODULE(recon, m) {
  m.doc() = "Non-Cartesian reconstruction for the vortiq kit: Kaiser-Bessel kernel images, "
            "gridding of k-space samples onto Cartesian grids in 2D and 3D, density "
            "compensation weights estimated by Adam optimisation, a single-precision FFT and "
            "the adjoint NUFFT (gridding, FFT and deapodisation in one call). Trajectories are "
            "in grid cells; every routine takes numpy arrays and releases the interpreter lock.";
  m.attr("__version__") = "0.1.0";
  constexpr float default_alpha = 0.1f;
  m.def("density", &density_2d, py::arg("kx"), py::arg("ky"), py::arg("shape"),
        py::arg("iteration") = 1000, py::arg("alpha") = default_alpha, py::arg("kernel_width") = 4,
        py::arg("table_size") = 1024, py::arg("verbose") = true,
        "Density compensation weights of a 2D trajectory (kx, ky in grid cells) on a grid of "
        "`shape` (rows, columns), optimised by Adam; float32 array shaped like kx. verbose: "
        "the progress records go to sys.stdout (False: none).");
  m.def("density", &density_3d, py::arg("kx"), py::arg("ky"), py::arg("kz"), py::arg("shape"),
        py::arg("iteration") = 1000, py::arg("alpha") = default_alpha, py::arg("kernel_width") = 4,
        py::arg("table_size") = 1024, py::arg("verbose") = true,
        "Density compensation weights of a 3D trajectory on a grid of `shape` (kz, ky, kx "
        "sizes); float32 array shaped like kx. verbose: progress to sys.stdout or none.");
  m.def("gridding", &gridding_2d, py::arg("signals"), py::arg("kx"), py::arg("ky"),
        py::arg("output_shape"), py::arg("kernel_width") = 4, py::arg("table_size") = 1024,
        "Grids each row (last axis) of `signals` at (kx, ky) onto a grid of `output_shape`; "
        "result shaped signals.shape[:-1] + output_shape, dtype of signals.");
  m.def("gridding", &gridding_3d, py::arg("signals"), py::arg("kx"), py::arg("ky"), py::arg("kz"),
        py::arg("output_shape"), py::arg("kernel_width") = 4, py::arg("table_size") = 1024,
        "Grids each row of `signals` at (kx, ky, kz) onto a 3D grid of `output_shape`.");
  m.def("kaiser_bessel", &kaiser_bessel<2>, py::arg("shape"), py::arg("kernel_width") = 4,
        py::arg("table_size") = 1024,
        "The gridding kernel sampled on a 2D grid, centred on (shape[0]//2, shape[1]//2); "
        "float32.");
  m.def("kaiser_bessel", &kaiser_bessel<3>, py::arg("shape"), py::arg("kernel_width") = 4,
        py::arg("table_size") = 1024, "The gridding kernel sampled on a 3D grid; float32.");
  recon::bindings::bind_nufft(m);
}
