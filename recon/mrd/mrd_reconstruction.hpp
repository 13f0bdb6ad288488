#pragma once
// Images from an MRD scan, the one reconstruction that kspace-recon --ismrmrd, the kview
// browser and vortiq.reconstruct share. Cartesian data by their counters: per coil the centred
// unitary inverse FFT on the header's matrix and field of view (read-out oversampling removed,
// partial Fourier and interpolation zero-filled); non-Cartesian data by their trajectories
// through the kit's gridding and density compensation with deapodisation. Slices, echoes and
// repetitions are frames of their own; coils are combined by root-sum-of-squares or with known
// sensitivities.

#include "recon/mrd/coil_combination.hpp"
#include "recon/mrd/coil_volumes.hpp"
#include "recon/mrd/gridded_images.hpp"
#include "recon/mrd/image_layout.hpp"
#include "recon/mrd/mrd_scan.hpp"

#include <string>
#include <vector>

namespace recon {

struct ReconOptions {
  int threads = 0;                                // the kit's thread rule: 0 for the default
  const SensitivityMaps *sensitivities = nullptr; // combine with these instead of RSS
  // Or sensitivities already on the image: one volume per coil and slice (CoilVolumes with the
  // slices as frames), checked against the scan.
  const CoilVolumes *image_sensitivities = nullptr;
  bool keep_kspace = false; // keep |k| of every coil (Cartesian scans)
  GriddingSettings gridding;
};

struct MrdImages {
  ImageLayout layout;
  CoilVolumes coils;    // every coil's image of every frame, on layout.image
  CoilVolumes combined; // one "coil": their combination
  // |k| of every coil and frame on the transform matrix, when asked for (Cartesian scans).
  std::array<int, 3> kspace_size{0, 0, 0};
  std::vector<float> kspace_magnitude;
  std::string combination; // how the coils were combined, for descriptions
};

// Throws std::runtime_error (from plan_images) naming what is missing or inconsistent, and
// std::invalid_argument for sensitivities that do not fit the scan.
MrdImages reconstruct_mrd(const MrdScan &scan, const ReconOptions &options = {});

} // namespace recon
