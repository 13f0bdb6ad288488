#pragma once
// The phantom turned into flat per-isochromat arrays in engine units (microseconds, radians),
// padded to a multiple of 256 entries so kernels work in whole blocks.

#include "common/aligned_allocator.hpp"
#include "motion/moving_isochromats.hpp"
#include "motion/rigid_motion.hpp"
#include "motion/scanner_fields.hpp"
#include "phantom/phantom.hpp"
#include "phantom/raw_reader.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vortiq {

using FloatArray = AlignedVector<float>;

// One receive channel's sensitivity: phase (radians) and gain per isochromat.
struct ReceiveChannel {
  FloatArray phase;
  FloatArray gain;
};

// How the isochromats move; everything empty when the phantom stands still.
struct IsochromatMotion {
  // The rigid motion of the whole phantom, played on the sequence's side
  // (motion/moving_frame.hpp): no per-isochromat state.
  std::shared_ptr<const RigidMotion> rigid;
  // Flow (motion/moving_isochromats.hpp): every isochromat's velocity and its position in double
  // precision, in the units of the gradient maps (whose float copies they keep up to date), and
  // the box they re-enter.
  FloatArray vx, vy, vz;
  AlignedVector<double> x, y, z;
  MotionBox box;
  // Diffusion (diffusion/random_steps.hpp): every isochromat's step factor, one array when the
  // diffusion is isotropic, six when it is a tensor's (none when the phantom does not diffuse),
  // with positions as for flow; the seed keys the steps.
  std::vector<FloatArray> diffusion;
  std::uint64_t seed = 0;
  // The set's first isochromat among all of the phantom's: a share's offset.
  std::size_t first = 0;
  // The transmit and receive maps that vary, kept over the phantom's grid so that the solver
  // samples them where the moving isochromats are (motion/scanner_fields.hpp); none when the
  // phantom stands still or its fields are uniform.
  std::shared_ptr<const ScannerFields> scanner;

  bool flows() const { return !vx.empty(); }
  bool diffuses() const { return !diffusion.empty(); }
  // Whether each isochromat has a position of its own that the solver advances.
  bool moves_alone() const { return flows() || diffuses(); }
  bool moves() const { return rigid || flows(); }
};

struct IsochromatSet {
  FloatArray m0;            // proton density times the volume of one isochromat
  FloatArray t1_rate;       // -1/T1 per microsecond
  FloatArray t2_rate;       // -1/T2 per microsecond
  FloatArray b0;            // off-resonance, radians per microsecond
  FloatArray gx, gy, gz;    // phase per unit gradient moment (amplitude x microseconds)
  FloatArray b1_plus_phase; // radians
  FloatArray b1_plus_gain;  // radians per microsecond per unit RF amplitude
  std::vector<ReceiveChannel> b1_minus;
  FloatArray mx, my, mz; // magnetisation: 0, 0, m0 at the start
  IsochromatMotion motion;

  std::size_t size() const { return m0.size(); }
};

// One of `parts` equal shares of a phantom's isochromats, for a simulation split over several
// processes. Shares are cut at whole blocks, so share `part` holds a contiguous run of the
// kept points that starts at a multiple of 256: the shares differ by at most 256 kept points,
// only the last non-empty one carries fillers, and together they pad to the same count as the
// whole set.
struct IsochromatShare {
  int part = 0;
  int parts = 1;
};

// The kept points [begin, end) of a share, by their index among all kept points.
struct KeptRange {
  std::size_t begin = 0, end = 0;
};
// Throws for a share outside 0 <= part < parts.
KeptRange kept_range(std::size_t kept, const IsochromatShare &share);

// Reads every map of the phantom and builds the set, or the given share of it. Map reading
// errors pass through unchanged. Only the share's arrays are held, plus the maps being read.
// `check_stop` is called between the maps and every few hundred thousand points; whatever it
// throws ends the build (an interrupt, for the solver). With `digests`, the digest of every map
// file read is appended to them (see read_map).
IsochromatSet build_isochromat_set(
    const Phantom &phantom, const IsochromatShare &share = {},
    const std::function<void()> &check_stop = [] {}, MapDigests *digests = nullptr);

// The real maps of a phantom, by quantity.
// The diffusion tensor's map holds six volumes (diffusion/diffusion_maps.hpp).
enum class RealQuantity {
  pd,
  t1,
  t2,
  t2star,
  b0,
  gx,
  gy,
  gz,
  vx,
  vy,
  vz,
  diffusion,
  diffusion_tensor
};

// Where the builder takes the phantom's maps from (the raw files of its description, or arrays
// held by a caller). The builder asks for one map of n voxels at a time and drops it before it
// asks for the next, so a source must not hand out views it keeps alive itself.
class MapSource {
public:
  virtual ~MapSource() = default;
  // `make_default` gives the map a phantom that names none of this quantity gets; it is empty
  // for pd, t1 and t2, which have no default.
  virtual RealMap real_map(RealQuantity quantity, std::size_t n,
                           const std::function<RealMap()> &make_default) const = 0;
  // Whether the phantom gives a map of this quantity (t2star, which switches the spread on; the
  // velocities, which make the isochromats flow).
  virtual bool has_map(RealQuantity quantity) const = 0;
  // (gain, phase) pairs; a field that is not given is n copies of `fill`.
  virtual ComplexMap transmit_map(std::size_t n, MapPair fill) const = 0;
  virtual std::size_t receive_channels() const = 0;
  // Throws, naming it, when pd, t1 or t2 is not given at all; called before any map is read.
  virtual void require_tissue_maps() const = 0;
  virtual ComplexMap receive_map(std::size_t channel, std::size_t n, MapPair fill) const = 0;
  // The phantom's rigid motion, read and checked whole (a file source reads its table here,
  // before any map); none when the phantom does not move as a whole.
  virtual std::shared_ptr<const RigidMotion> rigid_motion() const = 0;
  // Where a map comes from, for an error about its values: "Map file:\"d.raw\"".
  virtual std::string origin(RealQuantity quantity) const = 0;
};

// The same over the grid sizes and field of view of `geometry` (its map files are not looked
// at) with the maps from `maps`; the source's errors pass through unchanged.
IsochromatSet build_isochromat_set(
    const Phantom &geometry, const MapSource &maps, const IsochromatShare &share = {},
    const std::function<void()> &check_stop = [] {});

// The phantom description's own map files as a map source.
std::unique_ptr<MapSource> file_map_source(const Phantom &phantom);

// Throws the build's error for a phantom whose grid, sub-voxels, field of view or isochromat
// count cannot be simulated; reads no map.
void check_geometry(const Phantom &geometry);

// The float arrays a set holds per isochromat: twelve, two per receive channel, nine with flow
// (three velocities, three positions of two floats' size), and with diffusion its step factors
// (`diffusion_arrays`: one isotropic, six for a tensor) and the positions if nothing flows.
std::size_t isochromat_set_arrays(std::size_t channels, bool flows = false,
                                  std::size_t diffusion_arrays = 0);
// Bytes of the arrays of a set of `isochromats` (padded) isochromats.
double isochromat_set_bytes(std::size_t isochromats, std::size_t channels, bool flows = false,
                            std::size_t diffusion_arrays = 0);

// How many isochromats a build of `geometry` holds with the proton density map `pd` (one value
// per voxel), by the same selection as the build: before padding, and padded to whole blocks.
// Throws the build's errors for a grid that cannot be simulated.
struct IsochromatCount {
  std::size_t isochromats = 0;
  std::size_t padded = 0;
};
IsochromatCount count_isochromats(const Phantom &geometry, RealMap pd);

} // namespace vortiq
