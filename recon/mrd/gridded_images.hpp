#pragma once
// Images of a non-Cartesian MRD scan through the kit's gridding: per frame, density
// compensation weights estimated from the frame's trajectory, every coil's weighted samples
// gridded onto a twice oversampled grid, the centred unitary inverse transform, the central image
// kept and divided by the kernel's apodisation.

#include "recon/mrd/coil_volumes.hpp"
#include "recon/mrd/image_layout.hpp"
#include "recon/mrd/mrd_scan.hpp"

namespace recon {

struct GriddingSettings {
  int oversampling = 2;
  int density_iterations = 150; // Adam steps of recon::density: its weights settle within them
  int kernel_width = 4;
  int table_size = 1024;
};

// Every coil's image of every frame on the layout's image matrix. The scale matches the Cartesian
// path's unitary transform: a fully sampled grid gives the same image either way.
CoilVolumes gridded_images(const MrdScan &scan, const ImageLayout &layout, int threads = 0,
                           const GriddingSettings &settings = {});

} // namespace recon
