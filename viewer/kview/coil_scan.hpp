#pragma once
// One scan as the kview browser holds it: the images of every coil, their root-sum-of-squares
// (or map) combination, and each coil's k-space magnitude for the k-space panel, as planes of
// width x height pixels that sliders move through (slices, echoes, repetitions, partitions).
// A scan comes from the raw coil files of one acquisition, reconstructed with one of the
// nineteen configurations, from an MRD file through the kit's MRD reconstruction, or from a
// NIfTI volume. No toolkit.

#include "aligned_buffer.hpp"
#include "nifti_writer.hpp"
#include "viewer_config.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kview {

struct CoilImages {
  std::filesystem::path file;
  AlignedBuffer<float> real, imag;       // the image, planes x height x width
  AlignedBuffer<float> kspace_magnitude; // |k| of the placed k-space; empty when there is none
};

// One slider: the planes run through its positions with `stride` planes between them.
struct StackAxis {
  std::string name; // "Slice", "Echo", "Repetition", "Partition", "Volume"
  int size = 1;
  int start = 0; // the position shown first
  int stride = 1;
};

// The half-field-of-view checkerboard the nineteen programs' transform leaves: (-1)^(x + y),
// and also (-1)^plane along a 3D volume's partitions; none for centred reconstructions.
enum class Checkerboard { None, InPlane, Volume };

class CoilScan {
public:
  int width() const { return width_; }
  int height() const { return height_; }
  int planes() const { return planes_; }
  const std::vector<StackAxis> &axes() const { return axes_; }
  int coil_count() const { return static_cast<int>(coils_.size()); }
  const CoilImages &coil(int c) const { return coils_[static_cast<std::size_t>(c)]; }
  // sqrt(sum over coils of re^2 + im^2), summed in double and rounded once to float; for one
  // coil its magnitude; for an MRD scan combined with coil maps, the combination's magnitude.
  const AlignedBuffer<float> &combined_magnitude() const { return combined_; }
  // The k-space panel's planes (0 x 0 when the scan has no k-space).
  int kspace_width() const { return kspace_width_; }
  int kspace_height() const { return kspace_height_; }
  Checkerboard checkerboard() const { return checkerboard_; }
  // The configuration a raw scan was read with; null for MRD and NIfTI scans.
  const ViewerConfig *raw_config() const { return raw_config_ ? &*raw_config_ : nullptr; }
  // Where the voxels of plane 0 lie, for exports (1 mm voxels for raw files, which say none).
  const NiftiAffine &placement() const { return placement_; }

  std::size_t index(int plane, int y, int x) const {
    return (static_cast<std::size_t>(plane) * height_ + y) * width_ + x;
  }
  std::size_t plane_voxels() const { return static_cast<std::size_t>(width_) * height_; }
  std::size_t voxels() const { return plane_voxels() * static_cast<std::size_t>(planes_); }

private:
  friend struct ScanBuilder;
  CoilScan() = default;

  int width_ = 0, height_ = 0, planes_ = 1;
  int kspace_width_ = 0, kspace_height_ = 0;
  std::vector<StackAxis> axes_;
  std::vector<CoilImages> coils_;
  AlignedBuffer<float> combined_;
  Checkerboard checkerboard_ = Checkerboard::None;
  std::optional<ViewerConfig> raw_config_;
  NiftiAffine placement_{};
};

struct ScanLoad {
  std::unique_ptr<CoilScan> scan; // null when `error` says why nothing was loaded
  std::string error;
  std::vector<std::string> warnings; // short files, each read with zeros after its end
};

// Contract: reconstructs every file of `files` (one per receive coil, at least one) with
// `config` exactly as the kview programs do, and combines them. Files of different sizes are
// refused, as they cannot be coils of one scan; a file that cannot be read is refused with
// read_failure_text's wording. Nothing is written.
ScanLoad load_scan(const ViewerConfig &config, const std::vector<std::filesystem::path> &files);

// Contract: the MRD file's images as kspace-recon --ismrmrd reconstructs them (every coil, the
// root-sum-of-squares, the placed k-space of a Cartesian scan), planes running through slices
// (or partitions), then echoes, then repetitions. A file that cannot be read or reconstructed is
// refused with the reconstruction's message.
ScanLoad load_mrd_scan(const std::filesystem::path &file);

// Contract: a NIfTI-1 or NIfTI-2 volume of any real or complex type (its scaling applied) as
// one coil's image, planes running through k, then the volumes of the fourth and later
// dimensions; placed by its sform (or qform). No k-space.
ScanLoad load_nifti_scan(const std::filesystem::path &file);

// Whether a path names an MRD file (".h5", ".mrd") or a NIfTI file (".nii", ".nii.gz"), which
// open without a configuration.
bool names_mrd_file(const std::filesystem::path &path);
bool names_nifti_file(const std::filesystem::path &path);

} // namespace kview
