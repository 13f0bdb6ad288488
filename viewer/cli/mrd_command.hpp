#pragma once
// kspace-recon --ismrmrd: an MRD file to images, written as the viewers write theirs: the four
// result volumes of the combined image, a PNG picture of every frame's magnitude and NIfTI
// volumes placed by the file's geometry.

#include <filesystem>
#include <optional>
#include <string>

namespace kview {

struct MrdCommand {
  std::filesystem::path input;
  std::string group = "dataset";
  std::optional<std::filesystem::path> coil_maps; // a phantom command file with b1- maps
  std::filesystem::path out;                      // the result volumes' folder; empty: here
  std::optional<std::filesystem::path> png, nifti, nifti_complex;
  int threads = 0;
};

// Throws std::runtime_error naming what failed (reading, a missing or inconsistent part of the
// file, a file that cannot be written), vortiq::Interrupted when SIGINT or SIGTERM stopped the
// writing.
void run_mrd_command(const MrdCommand &command);

} // namespace kview
