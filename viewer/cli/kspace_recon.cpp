// kspace-recon: the kview reconstruction without a display, for batch work and servers.
//
//   kspace-recon --config NAME INPUT [--out DIR] [--png FILE] [--nifti FILE]
//                [--nifti-complex FILE] [--voxel-size X Y Z] [--threads N]
//   kspace-recon --ismrmrd FILE.h5 [--group NAME] [--coil-maps PHANTOM.vq] [--out DIR]
//                [--png FILE] [--nifti FILE] [--nifti-complex FILE] [--threads N]
//   kspace-recon --list

#include "common/errors.hpp"
#include "common/stop_signal.hpp"
#include "common/thread_count.hpp"
#include "config_guess.hpp"
#include "configurations.hpp"
#include "display.hpp"
#include "mrd_command.hpp"
#include "nifti_writer.hpp"
#include "panel_mosaic.hpp"
#include "png_writer.hpp"
#include "reconstruction.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <omp.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr const char *usage_text =
    "usage: kspace-recon --config NAME INPUT [--out DIR] [--png FILE] [--nifti FILE]\n"
    "                    [--nifti-complex FILE] [--voxel-size X Y Z] [--threads N]\n"
    "       kspace-recon --ismrmrd FILE.h5 [--group NAME] [--coil-maps PHANTOM.vq] [--out DIR]\n"
    "                    [--png FILE] [--nifti FILE] [--nifti-complex FILE] [--threads N]\n"
    "       kspace-recon --list\n"
    "Reconstructs a raw k-space file (complex64 samples) as the kview program NAME does and\n"
    "writes abs.flt, phase.flt, real.flt and imag.flt into DIR (default: the current\n"
    "directory); --png also writes the four display panels as one PNG picture.\n"
    "--nifti writes the magnitude volume and --nifti-complex the complex image as NIfTI-1\n"
    "(.nii, or .nii.gz compressed), with voxels of X x Y x Z mm (default 1 1 1).\n"
    "--ismrmrd reconstructs an MRD file of any sequence by its counters or trajectories\n"
    "(group NAME, default \"dataset\"), the coils combined by root-sum-of-squares or with the\n"
    "receive maps of the phantom description PHANTOM.vq; the four result files hold every\n"
    "slice, echo and repetition, --png shows each magnitude, the NIfTI volumes are placed by\n"
    "the file's geometry.\n"
    "--threads N reconstructs on N threads (default: all cores, or OMP_NUM_THREADS where it\n"
    "is set); the images do not depend on it.\n";

struct Options {
  bool list = false;
  bool help = false;
  std::string config;
  std::string input;
  std::string ismrmrd, group = "dataset", coil_maps;
  bool voxel_size_given = false;
  std::filesystem::path out;
  std::optional<std::filesystem::path> png;
  std::optional<std::filesystem::path> nifti, nifti_complex;
  std::array<double, 3> voxel_mm = kview::default_voxel_mm;
  int threads = 0; // 0: the kit's default
};

struct UsageError {
  std::string message;
};

std::string_view layout_name(kview::LineLayout layout) {
  switch (layout) {
  case kview::LineLayout::Cartesian:
    return "Cartesian";
  case kview::LineLayout::Interleaved:
    return "Interleaved";
  case kview::LineLayout::FastSpinEcho:
    return "FastSpinEcho";
  case kview::LineLayout::EchoPlanar:
    return "EchoPlanar";
  case kview::LineLayout::Volume:
    return "Volume";
  }
  return "?";
}

std::string_view weighting_name(kview::FseWeighting w) {
  return w == kview::FseWeighting::PDW ? " PDW" : w == kview::FseWeighting::T2W ? " T2W" : "";
}

// A voxel size in millimetres: a positive finite number, the whole argument.
double voxel_size(const std::string &text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0.0) ||
      !std::isfinite(value))
    throw UsageError{"--voxel-size needs three positive sizes in mm, not \"" + text + "\""};
  return value;
}

// A thread count: a positive integer, the whole argument.
int thread_count(const std::string &text) {
  const int count = vortiq::thread_count_argument(text);
  if (count == 0)
    throw UsageError{"--threads needs a positive count, not \"" + text + "\""};
  return count;
}

Options parse(int argc, char **argv) {
  Options o;
  auto value_of = [&](int &i, std::string_view flag) -> std::string {
    if (i + 1 >= argc)
      throw UsageError{std::string(flag) + " needs a value"};
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list")
      o.list = true;
    else if (arg == "--help" || arg == "-h")
      o.help = true;
    else if (arg == "--config")
      o.config = value_of(i, arg);
    else if (arg == "--ismrmrd")
      o.ismrmrd = value_of(i, arg);
    else if (arg == "--group")
      o.group = value_of(i, arg);
    else if (arg == "--coil-maps")
      o.coil_maps = value_of(i, arg);
    else if (arg == "--out")
      o.out = value_of(i, arg);
    else if (arg == "--png")
      o.png = value_of(i, arg);
    else if (arg == "--nifti")
      o.nifti = value_of(i, arg);
    else if (arg == "--nifti-complex")
      o.nifti_complex = value_of(i, arg);
    else if (arg == "--threads")
      o.threads = thread_count(value_of(i, arg));
    else if (arg == "--voxel-size") {
      for (double &size : o.voxel_mm)
        size = voxel_size(value_of(i, arg));
      o.voxel_size_given = true;
    } else if (arg.starts_with("--"))
      throw UsageError{"unknown option " + std::string(arg)};
    else if (o.input.empty())
      o.input = arg;
    else
      throw UsageError{"more than one input file given"};
  }
  if (o.help || o.list)
    return o;
  if (!o.ismrmrd.empty()) {
    if (!o.config.empty() || !o.input.empty())
      throw UsageError{"--ismrmrd reads an MRD file, not a raw file: give no --config or INPUT"};
    if (o.voxel_size_given)
      throw UsageError{"--voxel-size is for raw files: an MRD file's header gives the voxels"};
    return o;
  }
  if (o.group != "dataset" || !o.coil_maps.empty())
    throw UsageError{"--group and --coil-maps are for MRD files (--ismrmrd)"};
  if (o.config.empty())
    throw UsageError{"--config NAME is required (kspace-recon --list names them)"};
  if (o.input.empty())
    throw UsageError{"no input file given"};
  return o;
}

void print_list() {
  for (const kview::NamedConfig &entry : kview::catalogue()) {
    const kview::ViewerConfig &c = *entry.config;
    std::cout << entry.name << '\t' << c.matrix << 'x' << c.matrix << 'x' << c.depth << '\t'
              << layout_name(c.layout) << weighting_name(c.fse_weighting) << "\timage "
              << c.image_size << 'x' << c.image_size << ", shows " << c.display_index << '\t'
              << c.title << '\n';
  }
}

// "file:"k.raw" holds B bytes, but kview_2 reads 524288 (N x N x Z = 256 x 256 x 1 complex
// samples); it fits ... / it fits no configuration: ..."
std::string mismatch_text(const Options &o, const kview::ViewerConfig &config,
                          std::uintmax_t bytes) {
  std::string text = "file:\"";
  text += o.input + "\" holds " + std::to_string(bytes) + " bytes, but " + o.config + " reads " +
          std::to_string(config.raw_file_bytes()) + " (" + std::to_string(config.matrix) + " x " +
          std::to_string(config.matrix) + " x " + std::to_string(config.depth) +
          " complex samples); ";
  const std::vector<kview::NamedConfig> fitting = kview::configs_for_file_size(bytes);
  if (fitting.empty())
    return text + "it fits no configuration (for a scan of another size, save it with save "
                  "ismrmrd and reconstruct it with --ismrmrd)";
  text += "it fits";
  for (const kview::NamedConfig &entry : fitting)
    text.append(" ").append(entry.name);
  return text;
}

int reconstruct_mrd(const Options &o) {
  kview::MrdCommand command;
  command.input = o.ismrmrd;
  command.group = o.group;
  if (!o.coil_maps.empty())
    command.coil_maps = o.coil_maps;
  command.out = o.out;
  command.png = o.png;
  command.nifti = o.nifti;
  command.nifti_complex = o.nifti_complex;
  command.threads = o.threads;
  if (o.threads > 0) // the gridding and density routines take OpenMP's default team
    omp_set_num_threads(o.threads);
  kview::run_mrd_command(command);
  return 0;
}

int reconstruct(const Options &o) {
  const kview::ViewerConfig *config = kview::find_config(o.config);
  if (!config) {
    std::cerr << "kspace-recon: unknown configuration \"" << o.config
              << "\" (kspace-recon --list names the nineteen)\n";
    return exit_usage;
  }
  // A file of another size was written for another configuration: reading it would show zeros
  // or the start of another scan as if it were this one.
  std::error_code error;
  const std::filesystem::path input(o.input);
  if (std::filesystem::is_regular_file(input, error)) {
    const std::uintmax_t bytes = std::filesystem::file_size(input, error);
    if (!error && bytes != config->raw_file_bytes()) {
      std::cerr << "kspace-recon: " << mismatch_text(o, *config, bytes) << '\n';
      return exit_failure;
    }
  }
  if (!o.out.empty())
    std::filesystem::create_directories(o.out);

  kview::Reconstruction reconstruction(*config, o.threads);
  const kview::ReadResult read = reconstruction.reconstruct(o.input);
  if (!kview::succeeded(read)) {
    std::cerr << "kspace-recon: " << kview::read_failure_text(read, o.input) << '\n';
    return exit_failure;
  }
  if (read.status == kview::ReadStatus::Short)
    std::cerr << "kspace-recon: " << kview::short_file_text(read, o.input) << '\n';

  // Ctrl-C or SIGTERM while the results are written abandons the writing: every previous file
  // stays whole and no temporary file is left (main reports the interrupt).
  const vortiq::StopSignalScope stop_signals;
  const kview::SaveResult saved = kview::save_results(reconstruction.volume(), o.out);
  if (saved.status != kview::SaveStatus::Saved) {
    vortiq::stop_if_requested("Saving");
    std::cerr << "kspace-recon: " << kview::save_failure_text(saved, o.out) << '\n';
    return exit_failure;
  }
  if (o.png) {
    kview::DisplayImages display(config->image_size);
    kview::prepare_display(reconstruction.volume(), *config, display);
    kview::write_grey_png(*o.png, kview::panel_mosaic(display), kview::mosaic_size,
                          kview::mosaic_size);
  }
  const std::string description = "kspace-recon " + o.config;
  const kview::ImageVolume &image = reconstruction.volume();
  const std::array<int, 4> size{image.image_size, image.image_size, image.depth, 1};
  const kview::NiftiAffine affine = kview::centred_affine(size, o.voxel_mm);
  if (o.nifti)
    kview::write_nifti(*o.nifti, {kview::NiftiContent::Magnitude, size, image.magnitude.span(), {}},
                       affine, description);
  if (o.nifti_complex)
    kview::write_nifti(*o.nifti_complex,
                       {kview::NiftiContent::Complex, size, image.real.span(), image.imag.span()},
                       affine, description);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    const Options options = parse(argc, argv);
    if (options.help) {
      std::cout << usage_text;
      return 0;
    }
    if (options.list) {
      print_list();
      return 0;
    }
    return options.ismrmrd.empty() ? reconstruct(options) : reconstruct_mrd(options);
  } catch (const vortiq::Interrupted &e) {
    std::cerr << "kspace-recon: " << e.what() << '\n';
    return 128 + e.signal_number;
  } catch (const UsageError &e) {
    std::cerr << "kspace-recon: " << e.message << '\n' << usage_text;
    return exit_usage;
  } catch (const std::exception &e) {
    std::cerr << "kspace-recon: " << e.what() << '\n';
    return exit_failure;
  }
}
