#include "mrd_command.hpp"

#include "aligned_buffer.hpp"
#include "cli/phantom_commands.hpp"
#include "common/stop_signal.hpp"
#include "derived_images.hpp"
#include "frame_montage.hpp"
#include "nifti_writer.hpp"
#include "phantom/isochromat_set.hpp"
#include "png_writer.hpp"
#include "raw_file.hpp"
#include "recon/mrd/mrd_reader.hpp"
#include "recon/mrd/mrd_reconstruction.hpp"
#include "recon/mrd/phantom_sensitivities.hpp"
#include "reconstruction.hpp"

#include <array>
#include <stdexcept>

namespace kview {
namespace {

// The combined image as the four result arrays of the viewers, frame after frame.
struct ResultArrays {
  AlignedBuffer<float> real, imag, magnitude, phase;
  explicit ResultArrays(const recon::CoilVolumes &image, int threads)
      : real(image.values.size()), imag(image.values.size()), magnitude(image.values.size()),
        phase(image.values.size()) {
    for (std::size_t i = 0; i < image.values.size(); ++i) {
      real[i] = image.values[i].real();
      imag[i] = image.values[i].imag();
    }
    compute_derived_images(real.span(), imag.span(), magnitude.span(), phase.span(), threads);
  }
};

// NIfTI's four axes: x, y, the slices (or partitions) and the echoes and repetitions.
std::array<int, 4> nifti_size(const recon::ImageLayout &layout) {
  return {layout.image[0], layout.image[1], layout.image[2] * layout.slices,
          layout.contrasts * layout.repetitions};
}

NiftiAffine nifti_affine(const recon::ImageLayout &layout) {
  const recon::Affine m = recon::image_affine(layout);
  NiftiAffine a{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      a[r][c] = m[r][c];
  return a;
}

std::optional<recon::SensitivityMaps> read_coil_maps(const MrdCommand &c) {
  if (!c.coil_maps)
    return std::nullopt;
  const vortiq::Phantom phantom = vortiq::read_phantom_commands(c.coil_maps->string());
  if (phantom.b1_minus.empty())
    throw std::runtime_error("The phantom description \"" + c.coil_maps->string() +
                             "\" has no receive maps (add b1-) to combine the coils with.");
  return recon::phantom_sensitivities(phantom, *vortiq::file_map_source(phantom));
}

void write_results(const ResultArrays &r, const std::filesystem::path &folder) {
  const std::array<WriteTarget, 4> files{{{"abs.flt", r.magnitude.span()},
                                          {"phase.flt", r.phase.span()},
                                          {"real.flt", r.real.span()},
                                          {"imag.flt", r.imag.span()}}};
  const SaveResult saved = write_raw_files(folder, files);
  if (saved.status != SaveStatus::Saved) {
    vortiq::stop_if_requested("Saving");
    throw std::runtime_error(save_failure_text(saved, folder));
  }
}

} // namespace

void run_mrd_command(const MrdCommand &c) {
  const recon::MrdScan scan = recon::read_mrd_file(c.input, c.group);
  const std::optional<recon::SensitivityMaps> maps = read_coil_maps(c);
  recon::ReconOptions options;
  options.threads = c.threads;
  options.sensitivities = maps ? &*maps : nullptr;
  const recon::MrdImages images = recon::reconstruct_mrd(scan, options);
  const recon::ImageLayout &layout = images.layout;

  if (!c.out.empty())
    std::filesystem::create_directories(c.out);
  const ResultArrays results(images.combined, c.threads);
  // Ctrl-C or SIGTERM while the files are written abandons the writing: every previous file
  // stays whole and no temporary file is left (main reports the interrupt).
  const vortiq::StopSignalScope stop_signals;
  write_results(results, c.out);
  const int planes = layout.frames() * layout.image[2];
  if (c.png) {
    const Montage montage =
        magnitude_montage(results.magnitude.span(), layout.image[0], layout.image[1], planes);
    write_grey_png(*c.png, montage.pixels, montage.width, montage.height);
  }
  const std::array<int, 4> size = nifti_size(layout);
  const NiftiAffine affine = nifti_affine(layout);
  const std::string description =
      "kspace-recon " + c.input.filename().string() + ", " + images.combination;
  if (c.nifti)
    write_nifti(*c.nifti, {NiftiContent::Magnitude, size, results.magnitude.span(), {}}, affine,
                description);
  if (c.nifti_complex)
    write_nifti(*c.nifti_complex,
                {NiftiContent::Complex, size, results.real.span(), results.imag.span()}, affine,
                description);
}

} // namespace kview
