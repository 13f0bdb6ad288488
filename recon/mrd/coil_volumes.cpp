#include "recon/mrd/coil_volumes.hpp"

#include <algorithm>

namespace recon {

CoilVolumes central_part(const CoilVolumes &from, const std::array<int, 3> &to) {
  CoilVolumes part(to, from.coils, from.frames);
  std::array<int, 3> start{};
  for (int a = 0; a < 3; ++a)
    start[a] = from.size[a] / 2 - to[a] / 2;
  for (std::size_t v = 0; v < from.volumes(); ++v) {
    const std::complex<float> *in = from.values.data() + v * from.volume_voxels();
    std::complex<float> *out = part.values.data() + v * part.volume_voxels();
    for (int z = 0; z < to[2]; ++z)
      for (int y = 0; y < to[1]; ++y)
        std::copy_n(in + ((static_cast<std::size_t>(z + start[2]) * from.size[1] + y + start[1]) *
                              from.size[0] +
                          start[0]),
                    to[0], out + (static_cast<std::size_t>(z) * to[1] + y) * to[0]);
  }
  return part;
}

} // namespace recon
