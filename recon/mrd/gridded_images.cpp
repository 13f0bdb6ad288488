#include "recon/mrd/gridded_images.hpp"

#include "recon/density.hpp"
#include "recon/gridding.hpp"
#include "recon/kaiser_bessel.hpp"
#include "recon/mrd/centred_fft.hpp"

#include <cmath>
#include <ostream>
#include <vector>

namespace recon {
namespace {

// One frame's samples: coordinates in cells of the oversampled grid (x along its last axis)
// and every coil's samples, coil after coil.
struct FrameSamples {
  std::vector<float> kx, ky, kz;
  std::vector<std::complex<float>> signals;
  std::int64_t count = 0;
};

FrameSamples frame_samples(const MrdScan &scan, const ImageLayout &layout, int frame,
                           int oversampling) {
  FrameSamples f;
  std::vector<std::size_t> members;
  for (std::size_t i : layout.used) {
    const ISMRMRD::AcquisitionHeader head = scan.acquisitions[i].getHead();
    if (layout.frame_of(head.idx) == frame) {
      members.push_back(i);
      f.count += head.number_of_samples;
    }
  }
  f.signals.reserve(static_cast<std::size_t>(f.count) * layout.coils);
  std::vector<float> *axes[3] = {&f.kx, &f.ky, &f.kz};
  for (std::size_t i : members) {
    const ISMRMRD::Acquisition &acq = scan.acquisitions[i];
    const int samples = acq.getHead().number_of_samples;
    const float *traj = acq.getTrajPtr();
    for (int s = 0; s < samples; ++s)
      for (int a = 0; a < layout.trajectory_dimensions; ++a)
        axes[a]->push_back(static_cast<float>(traj[s * layout.trajectory_dimensions + a] *
                                              layout.trajectory_cells[a] * oversampling));
  }
  for (int coil = 0; coil < layout.coils; ++coil)
    for (std::size_t i : members) {
      const ISMRMRD::Acquisition &acq = scan.acquisitions[i];
      const int samples = acq.getHead().number_of_samples;
      const std::complex<float> *data = acq.getDataPtr() + static_cast<std::size_t>(coil) * samples;
      f.signals.insert(f.signals.end(), data, data + samples);
    }
  return f;
}

// The sampling-density weights of one frame, the progress records dropped.
std::vector<float> density_weights(const FrameSamples &f, const std::array<int, 3> &grid, int dims,
                                   const GriddingSettings &settings,
                                   const KaiserBesselTable &table) {
  std::ostream quiet(nullptr);
  DensityProgress progress;
  progress.out = &quiet;
  std::vector<float> w(static_cast<std::size_t>(f.count));
  const auto n = static_cast<std::uint64_t>(f.count);
  if (dims == 2)
    estimate_density_row_2d(w.data(), f.kx.data(), f.ky.data(), n, {grid[1], grid[0]},
                            settings.density_iterations, 0.1f, table, progress);
  else
    estimate_density_row_3d(w.data(), f.kx.data(), f.ky.data(), f.kz.data(), n,
                            {grid[2], grid[1], grid[0]}, settings.density_iterations, 0.1f, table,
                            progress);
  return w;
}

} // namespace

CoilVolumes gridded_images(const MrdScan &scan, const ImageLayout &layout, int threads,
                           const GriddingSettings &settings) {
  const int dims = layout.trajectory_dimensions, os = settings.oversampling;
  std::array<int, 3> grid{1, 1, 1};
  for (int a = 0; a < dims; ++a)
    grid[a] = os * layout.transform[a];
  const KaiserBesselTable table =
      build_kaiser_bessel_table(settings.kernel_width, settings.table_size);
  CoilVolumes images(layout.image, layout.coils, layout.frames());
  CoilVolumes frame_grids(grid, layout.coils, 1);
  // Apodisation of each axis at the kept pixels, divided out.
  std::array<std::vector<float>, 3> apodisation;
  for (int a = 0; a < 3; ++a)
    for (int p = 0; p < layout.image[a]; ++p)
      apodisation[a].push_back(
          a < dims ? static_cast<float>(kaiser_bessel_apodisation(
                         settings.kernel_width, double(p - layout.image[a] / 2) / grid[a]))
                   : 1.0f);
  // A grid os times finer per axis holds os^dims times the cells of the same k-space.
  const float scale = 1.0f / std::pow(static_cast<float>(os), dims / 2.0f);
  for (int frame = 0; frame < layout.frames(); ++frame) {
    FrameSamples f = frame_samples(scan, layout, frame, os);
    if (f.count == 0)
      continue;
    const std::vector<float> w = density_weights(f, grid, dims, settings, table);
    for (int coil = 0; coil < layout.coils; ++coil) {
      std::complex<float> *signals = f.signals.data() + static_cast<std::size_t>(coil) * f.count;
      for (std::int64_t s = 0; s < f.count; ++s)
        signals[s] *= w[static_cast<std::size_t>(s)];
      std::complex<float> *cells = frame_grids.volume(coil, 0).data();
      if (dims == 2)
        grid_row_2d(cells, signals, f.kx.data(), f.ky.data(), f.count, {grid[1], grid[0]}, table);
      else
        grid_row_3d(cells, signals, f.kx.data(), f.ky.data(), f.kz.data(), f.count,
                    {grid[2], grid[1], grid[0]}, table);
    }
    centred_inverse_fft(frame_grids.values, frame_grids.volumes(), grid, threads);
    const CoilVolumes kept = central_part(frame_grids, layout.image);
    for (int coil = 0; coil < layout.coils; ++coil) {
      const std::span<const std::complex<float>> from = kept.volume(coil, 0);
      const std::span<std::complex<float>> to = images.volume(coil, frame);
      std::size_t i = 0;
      for (int z = 0; z < layout.image[2]; ++z)
        for (int y = 0; y < layout.image[1]; ++y)
          for (int x = 0; x < layout.image[0]; ++x, ++i)
            to[i] = from[i] * (scale / (apodisation[0][x] * apodisation[1][y] * apodisation[2][z]));
    }
  }
  return images;
}

} // namespace recon
