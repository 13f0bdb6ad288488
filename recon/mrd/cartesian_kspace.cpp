#include "recon/mrd/cartesian_kspace.hpp"

#include "common/thread_count.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace recon {

CoilVolumes cartesian_kspace(const MrdScan &scan, const ImageLayout &layout, int threads) {
  CoilVolumes k(layout.transform, layout.coils, layout.frames());
  const std::array<int, 3> &t = layout.transform, &e = layout.encoded;
  // Where each used acquisition's line starts in a volume, and how its samples run.
  struct Line {
    std::size_t acquisition;
    int frame;
    std::size_t start; // (z, y, 0) in the volume
    ReadoutPlacement readout;
  };
  std::vector<Line> lines;
  lines.reserve(layout.used.size());
  std::vector<std::uint16_t> averages(static_cast<std::size_t>(layout.frames()) * t[2] * t[1], 0);
  for (std::size_t i : layout.used) {
    const ISMRMRD::AcquisitionHeader head = scan.acquisitions[i].getHead();
    const int y =
        head.idx.kspace_encode_step_1 - layout.kspace_centre[1] + e[1] / 2 + t[1] / 2 - e[1] / 2;
    const int z = t[2] == 1 ? 0
                            : head.idx.kspace_encode_step_2 - layout.kspace_centre[2] + e[2] / 2 +
                                  t[2] / 2 - e[2] / 2;
    const int frame = layout.frame_of(head.idx);
    const std::size_t line = (static_cast<std::size_t>(frame) * t[2] + z) * t[1] + y;
    ++averages[line];
    lines.push_back({i, frame, line * t[0], *readout_placement(head, e[0])});
  }
  const std::size_t voxels = k.volume_voxels();
  const int team = std::max(1, std::min(vortiq::thread_count(threads), layout.coils));
#pragma omp parallel for num_threads(team)
  for (int coil = 0; coil < layout.coils; ++coil) {
    std::complex<float> *coil_data =
        k.values.data() + static_cast<std::size_t>(coil) * layout.frames() * voxels;
    for (const Line &line : lines) {
      const ISMRMRD::Acquisition &acq = scan.acquisitions[line.acquisition];
      const std::complex<float> *samples =
          acq.getDataPtr() + static_cast<std::size_t>(coil) * acq.getHead().number_of_samples;
      // The encoded read-out sits in the middle of the transform's.
      std::complex<float> *row = coil_data + line.start + (t[0] / 2 - e[0] / 2);
      for (int s = line.readout.first; s <= line.readout.last; ++s)
        row[line.readout.column(s)] += samples[s];
    }
    // Repeated averages of a line are averaged.
    for (std::size_t l = 0; l < averages.size(); ++l)
      if (averages[l] > 1) {
        std::complex<float> *row = coil_data + l * t[0];
        const float share = 1.0f / averages[l];
        for (int x = 0; x < t[0]; ++x)
          row[x] *= share;
      }
  }
  return k;
}

} // namespace recon
