// Bindings of the FFT and the adjoint NUFFT.

#include "bindings.hpp"
#include "nufft/adjoint.hpp"
#include "nufft/fft.hpp"

#include <pybind11/stl.h>

#include <complex>
#include <optional>

namespace recon::bindings {

namespace {

// data transformed over its last `ndim` axes (all, up to 3, by default) into a new complex64
// array.
py::array fft(const py::array &data, std::optional<int> ndim, bool inverse) {
  const Shape shape = shape_of(data);
  const int axes = ndim.value_or(static_cast<int>(shape.size()));
  std::vector<int> transformed;
  std::int64_t batch = 1;
  check_arguments("fft", [&] {
    if (ndim && (axes < 1 || axes > 3))
      throw std::invalid_argument("ndim must be 1, 2 or 3, got " + std::to_string(axes));
    if (!ndim && (shape.empty() || shape.size() > 3))
      throw std::invalid_argument("data has shape " + format_shape(shape) +
                                  ": give ndim, the number of trailing axes (1 to 3) to transform");
    if (static_cast<int>(shape.size()) < axes)
      throw std::invalid_argument("data has shape " + format_shape(shape) +
                                  ", fewer axes than ndim = " + std::to_string(axes));
    for (std::size_t a = 0; a < shape.size(); ++a) {
      if (a + axes < shape.size()) {
        batch *= shape[a];
        continue;
      }
      if (shape[a] < 1 || shape[a] > max_grid_cells)
        throw std::invalid_argument("data has shape " + format_shape(shape) +
                                    ": every transformed axis needs at least one element");
      transformed.push_back(static_cast<int>(shape[a]));
    }
    check_grid_shape(transformed, "the transformed axes");
  });
  CArray<std::complex<float>> out(data.attr("astype")("complex64"));
  std::complex<float> *p = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    recon::fft(p, batch, transformed, inverse);
  }
  return out;
}

py::array nufft_adjoint(const py::array &kspace, const py::array &trajectory,
                        const std::vector<int> &shape, const std::optional<py::array> &weights,
                        double oversampling, int kernel_width, int table_size) {
  const NufftOptions options{oversampling, kernel_width, table_size};
  const Shape k_shape = shape_of(kspace), t_shape = shape_of(trajectory);
  const int dims = static_cast<int>(shape.size());
  Shape samples_shape, batch_shape;
  std::int64_t n = 1, rows = 1;
  check_arguments("nufft_adjoint", [&] {
    if (dims != 2 && dims != 3)
      throw std::invalid_argument("shape must have 2 or 3 entries, got " + std::to_string(dims));
    if (t_shape.empty() || t_shape.back() != dims)
      throw std::invalid_argument("trajectory has shape " + format_shape(t_shape) +
                                  " but shape has " + std::to_string(dims) +
                                  " entries: its last axis must hold " +
                                  (dims == 2 ? "(kx, ky)" : "(kx, ky, kz)"));
    samples_shape.assign(t_shape.begin(), t_shape.end() - 1);
    for (std::int64_t d : samples_shape)
      n *= d;
    const std::size_t s = samples_shape.size();
    if (k_shape.size() < s || !std::equal(samples_shape.begin(), samples_shape.end(),
                                          k_shape.end() - static_cast<std::ptrdiff_t>(s)))
      throw std::invalid_argument("kspace has shape " + format_shape(k_shape) +
                                  " but the trajectory's samples have shape " +
                                  format_shape(samples_shape) + ": kspace must end in those axes");
    batch_shape.assign(k_shape.begin(), k_shape.end() - static_cast<std::ptrdiff_t>(s));
    for (std::int64_t d : batch_shape)
      rows *= d;
    if (weights && shape_of(*weights) != samples_shape)
      throw std::invalid_argument("weights have shape " + format_shape(shape_of(*weights)) +
                                  " but the trajectory's samples have shape " +
                                  format_shape(samples_shape));
    check_nufft_adjoint(rows, n, shape, options);
  });
  const auto k = converted<std::complex<float>>(kspace, "complex64");
  const auto t = converted<float>(trajectory, "float32");
  std::optional<CArray<float>> w;
  if (weights)
    w = converted<float>(*weights, "float32");
  Shape out_shape = batch_shape;
  out_shape.insert(out_shape.end(), shape.begin(), shape.end());
  CArray<std::complex<float>> images(out_shape);
  std::complex<float> *out = images.mutable_data();
  const std::complex<float> *pk = k.data();
  const float *pt = t.data(), *pw = w ? w->data() : nullptr;
  {
    py::gil_scoped_release unlocked;
    recon::nufft_adjoint(out, pk, rows, pt, pw, n, shape, options);
  }
  return images;
}

} // namespace

void bind_nufft(py::module_ &m) {
  m.def("fft", &fft, py::arg("data"), py::arg("ndim") = py::none(), py::arg("inverse") = false,
        "Discrete Fourier transform over the last `ndim` axes of `data` (all of them, at most 3, "
        "by default; leading axes are a batch), in single precision on all threads: the same "
        "sums as numpy.fft.fftn (inverse=True: numpy.fft.ifftn, divided by the number of "
        "cells). Returns a new complex64 array.");
  m.def("nufft_adjoint", &nufft_adjoint, py::arg("kspace"), py::arg("trajectory"), py::arg("shape"),
        py::arg("weights") = py::none(), py::arg("oversampling") = 2.0, py::arg("kernel_width") = 4,
        py::arg("table_size") = 1024,
        "Image of shape `shape` ((rows, columns) or (nz, ny, nx)) from k-space samples: the "
        "adjoint of vortiq's signal model, image[x] = sum over samples of weight * kspace * "
        "exp(-2 pi i k . x / shape). trajectory[..., :] = (kx, ky[, kz]) in cycles per field of "
        "view, 0 at the centre; kspace ends in the trajectory's sample axes (leading axes, such "
        "as coils, are a batch); weights (density compensation) are optional. Gridding onto an "
        "oversampled grid, FFT and deapodisation, in single precision on all threads; "
        "complex64 result of shape kspace's batch axes + shape.");
}

} // namespace recon::bindings
