#pragma once
// The phantom description the commands build up before a simulation: grid sizes, field of
// view and, for every physical quantity, the raw file it is read from. Nothing is read or
// validated here; the isochromat set builder does that when a simulation starts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq {

// Declared axis order of a map file. It is recorded and shown, but every file is read with x
// fastest whatever it says.
enum class AxisOrder { zyx, zxy, yzx, yxz, xzy, xyz };

enum class DataType {
  int8,
  int16,
  int32,
  int64,
  uint8,
  uint16,
  uint32,
  uint64,
  float32,
  float64,
  complex64,
  complex128
};

// Text forms are the enumerators' own names. Unknown texts throw "Invalid argument.".
AxisOrder axis_order_from_name(std::string_view name);
DataType data_type_from_name(std::string_view name);
// Out-of-range values give "unknown order" / "unknown type".
std::string_view name_of(AxisOrder order);
std::string_view name_of(DataType type);
// Bytes per stored element: 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 8, 16.
std::size_t element_size(DataType type);
bool is_complex(DataType type);

struct MapFile {
  std::string fileName;
  double factor = 1.0;
  double offset = 0.0;
  AxisOrder order = AxisOrder::zyx;
  DataType dtype = DataType::float32;
  // Whether the command named the dtype: a file whose header states its type (NIfTI) refuses a
  // named type that disagrees, and takes its own otherwise.
  bool dtype_given = false;
};

// The rigid motion of the phantom as `set motion` names it: a table file
// (motion/motion_file.hpp), read when a simulation starts, and the period after which it repeats
// (milliseconds), if any.
struct MotionFile {
  std::string fileName;
  std::optional<double> period_ms;
};

struct Int3 {
  std::int32_t x = 0, y = 0, z = 0;
};
struct Double3 {
  double x = 0, y = 0, z = 0;
};

// Isochromats per turn of intravoxel twist that `set subvoxel-dim auto` places unless told
// otherwise (phases per turn for points along the twist). Measured: an RF-spoiled gradient echo
// reaches the Ernst steady state within 1 % at 32 on the grid (16: 2.5 %; 8 and fewer: 5 % to
// 65 %); on the head phantom through the shared 2D gradient echo, 32 phases along the twist
// (64 points) leave 1.8 % NRMSE against the grid at 32 per turn, 16 phases 4.5 %.
inline constexpr std::int32_t default_samples_per_turn = 32;

// At most this many isochromats per voxel (before isochromats-per-voxel) that
// `set subvoxel-dim auto` places unless told otherwise: the cost of the uniform 8 x 8
// sub-voxels, so that a default run never costs more than that remedy did.
inline constexpr std::int32_t default_intravoxel_max_points = 64;

// Points inside every voxel in place of the product grid of subvoxel-dim: their offsets from
// the voxel's centre along x, y and z, in voxels (each within [-1/2, 1/2)), the same in every
// voxel. `subvoxel-dim auto` chooses them (intravoxel/intravoxel_sampling.hpp).
using SubvoxelPoints = std::vector<std::array<float, 3>>;

struct Phantom {
  Int3 dim{256, 256, 256};
  Int3 subvoxel_dim{1, 1, 1};
  // `set subvoxel-dim auto`: the sub-voxels are chosen when a run starts, from the sequence's
  // twist across a voxel (intravoxel/intravoxel_sampling.hpp); subvoxel_dim is then unused.
  bool subvoxel_auto = false;
  // Set by the run under auto when the sequence's twist is sampled by a point set; empty: the
  // product grid of subvoxel_dim.
  SubvoxelPoints subvoxel_points;
  std::int32_t intravoxel_samples_per_turn = default_samples_per_turn;
  std::int32_t intravoxel_max_points = default_intravoxel_max_points;
  Double3 actual_dim{256.0, 256.0, 256.0};
  MapFile pd, t1, t2, b0, gx, gy, gz, b1_plus;
  // T2* in milliseconds; no file (the default) means no intravoxel spread.
  MapFile t2star;
  // Isochromats per sub-voxel, their off-resonance spread over the Lorentzian line of T2*.
  std::int32_t isochromats_per_voxel = 1;
  // Velocity of the tissue per voxel, mm/s (flow); no file: 0 along that axis. Without any of
  // the three the isochromats stand still.
  MapFile vx, vy, vz;
  // The rigid motion of the whole phantom; no file: none.
  MotionFile motion;
  // Diffusivity of the tissue, mm^2/s: one value per voxel (isotropic), or the tensor's six
  // components xx, yy, zz, xy, xz, yz as six volumes one after the other. No file: the
  // isochromats do not diffuse. At most one of the two may be given.
  MapFile diffusion, diffusion_tensor;
  // The key of the random steps: a run with the same seed takes the same steps.
  std::uint64_t seed = 0;
  // Receive channels in channel order; a new phantom has one default entry.
  std::vector<MapFile> b1_minus{MapFile{}};

  // The `clear` command: everything back to its default, with an empty receive list.
  void reset();
};

// The JSON-like description of one map file, of a motion file and of the whole phantom, as
// `show` prints them.
std::string describe(const MapFile &map);
std::string describe(const MotionFile &motion);
std::string describe(const Phantom &phantom);
// The complete `show` text (ending in a line feed): the sequence script path, then `entries`
// (further lines of the form "\t\"key\": value,\n", none by default), then the phantom
// description, indented one tab deeper.
std::string show_text(const Phantom &phantom, std::string_view sequence_path,
                      std::string_view entries = {});

} // namespace vortiq
