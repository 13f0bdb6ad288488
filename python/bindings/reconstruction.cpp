// The package's reconstruction: a simulated signal (with the sequence that made it) or an MRD
// file to images, through the export's counters and the kit's one MRD reconstruction, without
// the interpreter lock.
#include "array_maps.hpp"
#include "bindings.hpp"

#include "recon/mrd/mrd_reader.hpp"
#include "recon/mrd/mrd_reconstruction.hpp"
#include "recon/mrd/phantom_sensitivities.hpp"
#include "signal_out/ismrmrd_export.hpp"
#include "solver/acquisition_windows.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <complex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortiq::bindings {
namespace {

using namespace pybind11::literals;
using Complex64 = py::array_t<std::complex<float>, py::array::c_style | py::array::forcecast>;

// The export's acquisitions of a simulated signal, as an MRD file of it would hold them.
recon::MrdScan simulated_scan(const Complex64 &signal, const CompiledSequence &sequence,
                              const Phantom &object, double field_tesla) {
  if (signal.ndim() != 2)
    throw py::value_error("signal: expected the (channels, samples) array of vortiq.simulate, "
                          "got " +
                          std::to_string(signal.ndim()) + " dimensions");
  const auto channels = static_cast<std::size_t>(signal.shape(0));
  const auto samples = static_cast<std::size_t>(signal.shape(1));
  if (samples > sequence.acquisition_samples())
    throw py::value_error("signal: " + std::to_string(samples) +
                          " samples per channel, but the "
                          "sequence acquires " +
                          std::to_string(sequence.acquisition_samples()));
  std::vector<Signal> signals(channels, Signal(samples));
  const std::complex<float> *data = signal.data();
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t s = 0; s < samples; ++s)
      signals[c][s] = data[c * samples + s];
  py::gil_scoped_release nogil;
  const std::vector<AcquisitionWindow> windows = acquisition_windows(sequence, samples);
  const IsmrmrdScan scan{signals, windows, object.dim, object.actual_dim, field_tesla};
  const MrdAcquisitions acquisitions(scan);
  recon::MrdScan mrd;
  mrd.header = acquisitions.header();
  mrd.origin = "The simulated scan";
  mrd.acquisitions.reserve(acquisitions.size());
  for (std::size_t i = 0; i < acquisitions.size(); ++i)
    mrd.acquisitions.push_back(acquisitions.acquisition(i));
  return mrd;
}

// What combines the coils: nothing (root-sum-of-squares), the receive maps of a phantom
// (description or arrays), or sensitivities on the image grid.
struct CoilMaps {
  std::optional<recon::SensitivityMaps> phantom;
  std::optional<recon::CoilVolumes> on_image;
};

CoilMaps coil_maps(const py::object &kind, const py::object &value) {
  CoilMaps maps;
  const std::string k = kind.is_none() ? "" : kind.cast<std::string>();
  if (k == "description") {
    const Phantom &p = value.cast<const Phantom &>();
    maps.phantom = recon::phantom_sensitivities(p, *file_map_source(p));
  } else if (k == "arrays") {
    const py::tuple t = value.cast<py::tuple>();
    const auto dim = t[0].cast<std::array<std::int32_t, 3>>();
    const auto fov = t[1].cast<std::array<double, 3>>();
    const ArrayMaps arrays(py::dict(), py::none(), t[2].cast<py::list>());
    maps.phantom = recon::phantom_sensitivities(geometry(dim, {1, 1, 1}, fov, 1), arrays);
  } else if (k == "image") {
    // (coils, slices, z, y, x), as the package shaped it.
    const Complex64 a = value.cast<Complex64>();
    if (a.ndim() != 5)
      throw py::value_error("coil_maps: expected (coils, slices, z, y, x) sensitivities");
    recon::CoilVolumes v(
        {static_cast<int>(a.shape(4)), static_cast<int>(a.shape(3)), static_cast<int>(a.shape(2))},
        static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)));
    std::copy_n(a.data(), v.values.size(), v.values.begin());
    maps.on_image = std::move(v);
  }
  return maps;
}

py::array_t<std::complex<float>> volumes_array(const recon::CoilVolumes &v, bool coil_axis) {
  std::vector<py::ssize_t> shape;
  if (coil_axis)
    shape.push_back(v.coils);
  for (py::ssize_t n : {py::ssize_t{v.frames}, py::ssize_t{v.size[2]}, py::ssize_t{v.size[1]},
                        py::ssize_t{v.size[0]}})
    shape.push_back(n);
  py::array_t<std::complex<float>> out(shape);
  std::copy(v.values.begin(), v.values.end(), out.mutable_data());
  return out;
}

// The images and what the package needs to shape and place them.
py::dict images_dict(const recon::MrdImages &images, bool keep_coils) {
  const recon::ImageLayout &l = images.layout;
  const recon::Affine a = recon::image_affine(l);
  py::list affine;
  for (const auto &row : a)
    affine.append(py::make_tuple(row[0], row[1], row[2], row[3]));
  affine.append(py::make_tuple(0.0, 0.0, 0.0, 1.0));
  py::dict d("combined"_a = volumes_array(images.combined, false), "slices"_a = l.slices,
             "contrasts"_a = l.contrasts, "repetitions"_a = l.repetitions,
             "volume"_a = l.image[2] > 1, "cartesian"_a = l.cartesian,
             "voxel_mm"_a = py::make_tuple(l.voxel_mm[0], l.voxel_mm[1], l.voxel_mm[2]),
             "affine"_a = affine, "combination"_a = images.combination);
  if (keep_coils)
    d["coils"] = volumes_array(images.coils, true);
  return d;
}

py::dict reconstruct(const recon::MrdScan &scan, const py::object &maps_kind,
                     const py::object &maps_value, std::optional<int> threads, bool keep_coils) {
  if (threads && *threads < 1)
    throw py::value_error("threads: expected a positive count or None, got " +
                          std::to_string(*threads) + ".");
  const CoilMaps maps = coil_maps(maps_kind, maps_value);
  recon::ReconOptions options;
  options.threads = threads.value_or(0);
  options.sensitivities = maps.phantom ? &*maps.phantom : nullptr;
  options.image_sensitivities = maps.on_image ? &*maps.on_image : nullptr;
  std::optional<recon::MrdImages> images;
  {
    py::gil_scoped_release nogil;
    images.emplace(recon::reconstruct_mrd(scan, options));
  }
  return images_dict(*images, keep_coils);
}

} // namespace

void define_reconstruction(py::module_ &m) {
  m.def(
      "reconstruct_signal",
      [](const Complex64 &signal, const std::shared_ptr<CompiledSequence> &sequence,
         std::array<std::int32_t, 3> dim, std::array<double, 3> fov, double field_tesla,
         const py::object &maps_kind, const py::object &maps_value, std::optional<int> threads,
         bool keep_coils) {
        Phantom object;
        object.dim = {dim[0], dim[1], dim[2]};
        object.actual_dim = {fov[0], fov[1], fov[2]};
        return reconstruct(simulated_scan(signal, *sequence, object, field_tesla), maps_kind,
                           maps_value, threads, keep_coils);
      },
      "signal"_a, "sequence"_a, "dim"_a, "fov"_a, "field_tesla"_a, "maps_kind"_a, "maps_value"_a,
      "threads"_a, "keep_coils"_a);
  m.def(
      "reconstruct_file",
      [](const std::string &path, const std::string &group, const py::object &maps_kind,
         const py::object &maps_value, std::optional<int> threads, bool keep_coils) {
        std::optional<recon::MrdScan> scan;
        {
          py::gil_scoped_release nogil;
          scan.emplace(recon::read_mrd_file(path, group));
        }
        return reconstruct(*scan, maps_kind, maps_value, threads, keep_coils);
      },
      "path"_a, "group"_a, "maps_kind"_a, "maps_value"_a, "threads"_a, "keep_coils"_a);
}

} // namespace vortiq::bindings
