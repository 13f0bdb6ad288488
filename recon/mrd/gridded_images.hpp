#pragma once
// Images of a non-Cartesian MRD scan: per frame, density compensation weights estimated from
// the frame's trajectory, and every coil's weighted samples through the kit's adjoint NUFFT
// (gridding onto a twice oversampled grid, the transform, the crop and the deapodisation).

#include "recon/mrd/coil_volumes.hpp"
#include "recon/mrd/image_layout.hpp"
#include "recon/mrd/mrd_scan.hpp"

namespace recon {

struct GriddingSettings {
  int oversampling = 2;
  int density_iterations =
      1000; // recon.density's default: a full grid's weights settle within 1e-5
  int kernel_width = 4;
  int table_size = 1024;
};

// Every coil's image of every frame on the layout's image matrix. The scale matches the Cartesian
// path's unitary transform: a fully sampled grid given as a trajectory gives the Cartesian image
// within a few percent (the density weighs the edges of the sampled region a little more).
CoilVolumes gridded_images(const MrdScan &scan, const ImageLayout &layout, int threads = 0,
                           const GriddingSettings &settings = {});

} // namespace recon
