#include "recon/mrd/gridded_images.hpp"

#include "common/thread_count.hpp"
#include "recon/density.hpp"
#include "recon/kaiser_bessel.hpp"
#include "recon/nufft/adjoint.hpp"

#include <algorithm>
#include <cmath>
#include <omp.h>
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

// The kernel's sum over the cells it reaches, averaged over a sample's place between cells. The
// density makes sum_s w_s K(c - k_s) = 1 on every cell c it covers, so the weights carry its
// inverse per axis.
double kernel_mass(const KaiserBesselTable &table, int width) {
  constexpr int places = 16;
  double total = 0.0;
  for (int p = 0; p < places; ++p)
    for (int j = -width; j <= width; ++j)
      total += kernel_weight(table, static_cast<float>(j - double(p) / places));
  return total / places;
}

// nufft_adjoint sizes its thread teams from OpenMP's setting of the calling thread: set for
// the call only, so that nothing leaks into the caller's later work.
class ThreadSetting {
public:
  explicit ThreadSetting(int threads) : before_(omp_get_max_threads()) {
    omp_set_num_threads(vortiq::thread_count(threads));
  }
  ~ThreadSetting() { omp_set_num_threads(before_); }
  ThreadSetting(const ThreadSetting &) = delete;
  ThreadSetting &operator=(const ThreadSetting &) = delete;

private:
  int before_;
};

} // namespace

CoilVolumes gridded_images(const MrdScan &scan, const ImageLayout &layout, int threads,
                           const GriddingSettings &settings) {
  const int dims = layout.trajectory_dimensions, os = settings.oversampling;
  std::array<int, 3> grid{1, 1, 1}; // the density's grid, os times the transform
  for (int a = 0; a < dims; ++a)
    grid[a] = os * layout.transform[a];
  const KaiserBesselTable table =
      build_kaiser_bessel_table(settings.kernel_width, settings.table_size);
  std::vector<int> shape; // z, y, x as nufft_adjoint takes them
  for (int a = dims - 1; a >= 0; --a)
    shape.push_back(layout.transform[a]);
  const NufftOptions nufft{static_cast<double>(os), settings.kernel_width, settings.table_size};
  // The weights cover each cell of the os-times finer grid once through the kernel: per image
  // pixel, os^dims cells over the kernel's mass. Both divided out, and the transform made
  // unitary as the Cartesian path's, so that both give the same image of the same k-space.
  double pixels = 1.0;
  for (int a = 0; a < dims; ++a)
    pixels *= layout.transform[a];
  const double per_pixel = std::pow(os / kernel_mass(table, settings.kernel_width), dims);
  const float scale = static_cast<float>(1.0 / (per_pixel * std::sqrt(pixels)));
  const ThreadSetting thread_setting(threads);
  CoilVolumes images(layout.image, layout.coils, layout.frames());
  CoilVolumes frame_images(layout.transform, layout.coils, 1);
  for (int frame = 0; frame < layout.frames(); ++frame) {
    FrameSamples f = frame_samples(scan, layout, frame, os);
    if (f.count == 0)
      continue;
    std::vector<float> w = density_weights(f, grid, dims, settings, table);
    for (float &v : w)
      v *= scale;
    // Cycles per field of view, negated: MRD data follow S(k) = sum m(r) exp(-2 pi i k.r), and
    // nufft_adjoint sums exp(-2 pi i k.r) over the samples it is given.
    std::vector<float> trajectory(static_cast<std::size_t>(f.count) * dims);
    const std::vector<float> *axes[3] = {&f.kx, &f.ky, &f.kz};
    for (std::int64_t s = 0; s < f.count; ++s)
      for (int a = 0; a < dims; ++a)
        trajectory[static_cast<std::size_t>(s) * dims + a] = -(*axes[a])[s] / os;
    nufft_adjoint(frame_images.values.data(), f.signals.data(), layout.coils, trajectory.data(),
                  w.data(), f.count, shape, nufft);
    const CoilVolumes kept = central_part(frame_images, layout.image);
    for (int coil = 0; coil < layout.coils; ++coil)
      std::ranges::copy(kept.volume(coil, 0), images.volume(coil, frame).begin());
  }
  return images;
}

} // namespace recon
