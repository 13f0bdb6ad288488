// The isochromat set builder. Maps are read one after the other and each is turned into its
// final per-isochromat array (sub-voxel interpolation, selection and unit conversion in one
// walk over the fine grid) before the next is read, so the peak memory is the final arrays
// plus two coarse maps (four with a T2* map: T2, T2* and off-resonance together), never a fine
// copy of every map.
#include "phantom/isochromat_set.hpp"

#include "common/block_layout.hpp"
#include "common/machine_memory.hpp"
#include "common/physical_constants.hpp"
#include "phantom/raw_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vortiq {

namespace {

constexpr float milli = 0.001f;

std::string sizes_text(const Int3 &v) {
  return std::to_string(v.x) + " x " + std::to_string(v.y) + " x " + std::to_string(v.z);
}

// The coarse voxel grid, its subdivision and the isochromats per fine point, validated: every
// size at least 1 and the number of isochromats within the signed 32-bit range.
struct Grid {
  std::int32_t nx, ny, nz, sx, sy, sz;
  std::size_t voxels;
  std::size_t fine_points;
  std::int32_t copies; // isochromats per fine point
  bool subdivided() const { return sx != 1 || sy != 1 || sz != 1; }
};

// Every extent of the field of view a positive finite length: a zero, negative or non-finite
// one would give every isochromat a zero, negative or NaN volume and gradient phase.
void check_field_of_view(const Double3 &fov) {
  const std::pair<char, double> axes[3] = {{'x', fov.x}, {'y', fov.y}, {'z', fov.z}};
  for (const auto &[axis, extent] : axes)
    if (!(extent > 0.0 && std::isfinite(extent))) {
      std::ostringstream text;
      text << "Invalid phantom actual-dim along " << axis << ": " << extent
           << ". The field of view must be a positive finite length.";
      throw std::runtime_error(text.str());
    }
}

Grid validated_grid(const Phantom &phantom) {
  check_field_of_view(phantom.actual_dim);
  const Int3 &d = phantom.dim, &s = phantom.subvoxel_dim;
  if (d.x < 1 || d.y < 1 || d.z < 1)
    throw std::runtime_error("Invalid phantom dim " + sizes_text(d) +
                             ": every size must be at least 1.");
  if (s.x < 1 || s.y < 1 || s.z < 1)
    throw std::runtime_error("Invalid phantom subvoxel-dim " + sizes_text(s) +
                             ": every size must be at least 1.");
  const std::int32_t copies = phantom.isochromats_per_voxel;
  if (copies < 1)
    throw std::runtime_error("Invalid isochromats-per-voxel " + std::to_string(copies) +
                             ": it must be at least 1.");
  const std::int64_t voxels = std::int64_t{d.x} * d.y * d.z;
  const std::int64_t per_voxel = std::int64_t{s.x} * s.y * s.z;
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  if (voxels > limit || per_voxel > limit || voxels * per_voxel > limit ||
      voxels * per_voxel * copies > limit)
    throw std::runtime_error("The phantom has too many points: dim " + sizes_text(d) +
                             " with subvoxel-dim " + sizes_text(s) + " and " +
                             std::to_string(copies) + " isochromats per voxel gives more than " +
                             std::to_string(limit) + " isochromats.");
  return Grid{d.x,
              d.y,
              d.z,
              s.x,
              s.y,
              s.z,
              static_cast<std::size_t>(voxels),
              static_cast<std::size_t>(voxels * per_voxel),
              copies};
}

// A neighbour's phase moved by whole turns to within half a turn of the voxel's own phase, so
// that a blend follows the shorter arc: 3.1 and -3.1 meet at pi instead of cancelling through
// 0 (a coil map's wrap would otherwise leave a dark line of sub-voxels). A neighbour within
// half a turn, or a NaN or infinite difference, keeps its value exactly, so a map without
// such jumps blends bit for bit like every real map.
float within_half_turn(float neighbour, float own) {
  const double difference = static_cast<double>(neighbour) - static_cast<double>(own);
  if (!std::isfinite(difference) || std::abs(difference) <= pi)
    return neighbour;
  const double turns = std::round(difference / (2.0 * pi)); // nonzero: |difference| > pi
  return static_cast<float>(static_cast<double>(neighbour) - turns * 2.0 * pi);
}

// Where a fine point takes its value from: the eight neighbouring voxels and their trilinear
// weights, in the order of the blend formula. Corner 0 is the point's own voxel.
struct FinePoint {
  std::size_t voxel[8];
  float weight[8];

  // The blend, in single precision: each term ((w v) u) f, the terms summed left to right.
  template <class Get> float value(Get get) const {
    float sum = weight[0] * get(voxel[0]);
    for (int t = 1; t < 8; ++t)
      sum = sum + weight[t] * get(voxel[t]);
    return sum;
  }
  // The same blend of a phase in radians, along the shorter arc from the own voxel's phase.
  template <class Get> float phase(Get get) const {
    const float own = get(voxel[0]);
    return value([&](std::size_t i) { return within_half_turn(get(i), own); });
  }
};

// A point without sub-voxels: its voxel's own values.
struct VoxelPoint {
  std::size_t voxel;
  template <class Get> float value(Get get) const { return get(voxel); }
  template <class Get> float phase(Get get) const { return get(voxel); }
};

// Per axis: the voxel of a fine coordinate, its upper neighbour and the weight of the voxel.
struct AxisSample {
  std::size_t lower, upper;
  float weight;
};

AlignedVector<AxisSample> axis_samples(std::int32_t n, std::int32_t s) {
  AlignedVector<AxisSample> samples(static_cast<std::size_t>(n) * s);
  for (std::int32_t c = 0; c < n; ++c)
    for (std::int32_t o = 0; o < s; ++o)
      samples[static_cast<std::size_t>(c) * s + o] = {
          static_cast<std::size_t>(c), static_cast<std::size_t>(std::min(c + 1, n - 1)),
          1.0f - static_cast<float>(o) / static_cast<float>(s)};
  return samples;
}

// Calls visit(point) for every fine point, in fine-index order (x fastest), where
// point.value(get) gives a map's value at that point from get(voxel index) and point.phase(get)
// a phase map's: the voxel's own value without sub-voxels, the trilinear blend otherwise.
template <class Visit> void for_each_fine_point(const Grid &g, Visit visit) {
  if (!g.subdivided()) {
    for (std::size_t j = 0; j < g.voxels; ++j)
      visit(VoxelPoint{j});
    return;
  }
  const auto xs = axis_samples(g.nx, g.sx), ys = axis_samples(g.ny, g.sy),
             zs = axis_samples(g.nz, g.sz);
  const std::size_t row = static_cast<std::size_t>(g.nx), plane = row * g.ny;
  FinePoint p;
  for (const AxisSample &z : zs)
    for (const AxisSample &y : ys)
      for (const AxisSample &x : xs) {
        const float u = x.weight, v = y.weight, w = z.weight;
        const std::size_t zl = z.lower * plane, zu = z.upper * plane;
        const std::size_t yl = y.lower * row, yu = y.upper * row;
        const std::size_t corners[8][3] = {{x.lower, yl, zl}, {x.upper, yl, zl}, {x.lower, yu, zl},
                                           {x.upper, yu, zl}, {x.lower, yl, zu}, {x.upper, yl, zu},
                                           {x.lower, yu, zu}, {x.upper, yu, zu}};
        const float weights[8] = {w * v * u,
                                  w * v * (1 - u),
                                  w * (1 - v) * u,
                                  w * (1 - v) * (1 - u),
                                  (1 - w) * v * u,
                                  (1 - w) * v * (1 - u),
                                  (1 - w) * (1 - v) * u,
                                  (1 - w) * (1 - v) * (1 - u)};
        for (int t = 0; t < 8; ++t) {
          p.voxel[t] = corners[t][0] + corners[t][1] + corners[t][2];
          p.weight[t] = weights[t];
        }
        visit(p);
      }
}

std::size_t padded_count(std::size_t count) {
  return (count + isochromats_per_block - 1) / isochromats_per_block * isochromats_per_block;
}

// The kept points are those whose proton density is not 0 (NaN is kept); of them, the share's
// range.
class Selection {
public:
  // Defined before its first use: a deduced return type must be known where it is called.
  auto pd_at() const {
    return [this](std::size_t i) { return pd_[i]; };
  }

  Selection(const Grid &grid, RealMap pd, const IsochromatShare &share,
            const std::function<void()> &check_stop)
      : grid_(grid), pd_(std::move(pd)), check_stop_(check_stop) {
    std::size_t kept = 0, visited = 0;
    for_each_fine_point(grid_, [&](const auto &point) {
      poll(visited);
      kept += point.value(pd_at()) != 0.0f;
    });
    // Shares are cut among the isochromats, each kept point's copies one after the other.
    range_ = kept_range(kept * static_cast<std::size_t>(grid_.copies), share);
    padded_ = padded_count(range_.end - range_.begin);
  }

  std::size_t padded() const { return padded_; }
  // The share's first isochromat among all of the set's.
  std::size_t first() const { return range_.begin; }
  // The share's isochromats before padding.
  std::size_t kept() const { return range_.end - range_.begin; }
  const Grid &grid() const { return grid_; }

  // The array over the share's isochromats of convert(point.value(get)), then `filler` up to
  // the padded length.
  template <class Get, class Convert>
  FloatArray convert(Get get, Convert convert_value, float filler) const {
    return sampled([&](const auto &point, std::int32_t) { return convert_value(point.value(get)); },
                   filler);
  }
  template <class Get> FloatArray copy(Get get) const {
    return convert(
        get, [](float v) { return v; }, 0.0f);
  }
  // A phase map in radians over the kept points, blended along the shorter arc; 0 in fillers.
  template <class Get> FloatArray copy_phase(Get get) const {
    return sampled([&](const auto &point, std::int32_t) { return point.phase(get); }, 0.0f);
  }
  // The array over the isochromats of sample(point, copy), copy counting the isochromats of
  // one kept point; 0 in fillers.
  template <class Sample> FloatArray per_isochromat(Sample sample) const {
    return sampled(sample, 0.0f);
  }

  // Between maps: lets an interrupt end the build.
  void check_stop() const { check_stop_(); }

private:
  static constexpr std::size_t points_per_stop_check = std::size_t{1} << 18;
  void poll(std::size_t &visited) const {
    if (++visited % points_per_stop_check == 0)
      check_stop_();
  }

  // The array over the share's isochromats (each kept point's copies one after the other) of
  // sample(point, copy), then `filler` up to the padded length.
  template <class Sample> FloatArray sampled(Sample sample, float filler) const {
    FloatArray out(padded_, filler);
    std::size_t k = 0, visited = 0; // k: index among all isochromats of the set
    for_each_fine_point(grid_, [&](const auto &point) {
      poll(visited);
      if (point.value(pd_at()) == 0.0f)
        return;
      for (std::int32_t copy = 0; copy < grid_.copies; ++copy, ++k)
        if (k >= range_.begin && k < range_.end)
          out[k - range_.begin] = sample(point, copy);
    });
    return out;
  }

  Grid grid_;
  RealMap pd_;
  const std::function<void()> &check_stop_;
  KeptRange range_;
  std::size_t padded_ = 0;
};

auto real_at(const RealMap &map) {
  return [&map](std::size_t i) { return map[i]; };
}
auto first_at(const ComplexMap &map) {
  return [&map](std::size_t i) { return map[i].first; };
}
auto second_at(const ComplexMap &map) {
  return [&map](std::size_t i) { return map[i].second; };
}

// -1/T with T in milliseconds floored at 0.001 ms, per microsecond; NaN stays NaN.
float relaxation_rate(float t) { return -milli / std::max(t, milli); }

// The width R2' = 1/T2* - 1/T2 of the intravoxel off-resonance spread, radians per
// microsecond, both times in milliseconds floored like the relaxation rates. T2* at or above
// T2, or either of them NaN, gives no spread.
double spread_width(float t2, float t2star) {
  if (!(t2star < t2))
    return 0.0;
  return 1e-3 / std::max(double{t2star}, 1e-3) - 1e-3 / std::max(double{t2}, 1e-3);
}

// Offsets of the isochromats of one point, in units of the spread's width: the midpoints of N
// equal-probability slices of the Lorentzian (Cauchy) line, tan(pi ((c + 1/2) / N - 1/2)).
// A Lorentzian of half-width R2' dephases like exp(-R2' t), the T2* decay. Deterministic and
// symmetric (they sum to 0); a single isochromat (N = 1) sits at 0.
std::vector<double> lorentzian_quantiles(std::int32_t n) {
  std::vector<double> offsets(static_cast<std::size_t>(n));
  for (std::int32_t c = 0; c < n; ++c)
    offsets[static_cast<std::size_t>(c)] = std::tan(pi * ((c + 0.5) / n - 0.5));
  return offsets;
}

// The default gradient geometry: the voxel's position along one axis relative to the centre,
// as a fraction of the field of view.
RealMap relative_positions(const Grid &g, int axis) {
  RealMap map(g.voxels);
  const std::int32_t n = axis == 0 ? g.nx : axis == 1 ? g.ny : g.nz;
  std::size_t i = 0;
  for (std::int32_t z = 0; z < g.nz; ++z)
    for (std::int32_t y = 0; y < g.ny; ++y)
      for (std::int32_t x = 0; x < g.nx; ++x) {
        const std::int32_t c = axis == 0 ? x : axis == 1 ? y : z;
        map[i++] = static_cast<float>(c - n / 2) / static_cast<float>(n);
      }
  return map;
}

// The set's arrays must fit the machine before the first is made: with overcommit an oversized
// set would be allocated and the process killed while it is filled.
void require_memory_for(std::size_t isochromats, std::size_t channels, bool flowing) {
  const double needed = isochromat_set_bytes(isochromats, channels, flowing);
  const double available = static_cast<double>(physical_memory_bytes());
  if (needed > available)
    throw std::runtime_error("The isochromat set needs " + gib_text(needed) + " (" +
                             std::to_string(isochromats) + " isochromats x " +
                             std::to_string(isochromat_set_arrays(channels, flowing)) +
                             " arrays of 4 bytes); the machine has " + gib_text(available) + ".");
}

// Proton density, relaxation and off-resonance (with the T2* spread of a point's copies).
void add_tissue(IsochromatSet &set, const Selection &sel, const MapSource &maps,
                const Double3 &fov) {
  const Grid &grid = sel.grid();
  const std::size_t n = grid.voxels;
  const double grid_isochromats =
      static_cast<double>(grid.nx * grid.ny * grid.nz * grid.sx * grid.sy * grid.sz) *
      grid.copies; // fine points in 32-bit arithmetic (range checked) times their copies
  set.m0 = sel.convert(
      sel.pd_at(),
      [&](float pd) {
        return static_cast<float>(fov.x * fov.y * fov.z * static_cast<double>(pd * milli) /
                                  grid_isochromats);
      },
      0.0f);
  {
    const RealMap t1 = maps.real_map(RealQuantity::t1, n, {});
    sel.check_stop();
    set.t1_rate = sel.convert(real_at(t1), relaxation_rate, -1.0f);
  }
  // T2 stays until the off-resonance is built: with a T2* map, the two give each point's spread.
  RealMap t2 = maps.real_map(RealQuantity::t2, n, {});
  sel.check_stop();
  set.t2_rate = sel.convert(real_at(t2), relaxation_rate, -1.0f);
  const bool spread = maps.has_map(RealQuantity::t2star);
  if (!spread)
    t2 = RealMap{};
  const RealMap t2star = spread ? maps.real_map(RealQuantity::t2star, n, {}) : RealMap{};
  const RealMap b0 = maps.real_map(RealQuantity::b0, n, [n] { return RealMap(n, 0.0f); });
  sel.check_stop();
  const std::vector<double> offsets = lorentzian_quantiles(grid.copies);
  set.b0 = sel.per_isochromat([&](const auto &point, std::int32_t copy) {
    const double width =
        spread ? spread_width(point.value(real_at(t2)), point.value(real_at(t2star))) : 0.0;
    return static_cast<float>(2.0 * point.value(real_at(b0)) * pi * 1e-6 +
                              width * offsets[static_cast<std::size_t>(copy)]);
  });
}

// Radians per unit gradient moment for a position given as a fraction of an extent in mm.
double phase_per_moment(double extent) { return extent * 2e-6 * pi * gyromagnetic_ratio; }

// The gradient maps: each isochromat's position, as phase per unit gradient moment.
void add_positions(IsochromatSet &set, const Selection &sel, const MapSource &maps,
                   const Double3 &fov) {
  const Grid &grid = sel.grid();
  const RealQuantity gradient_maps[3] = {RealQuantity::gx, RealQuantity::gy, RealQuantity::gz};
  FloatArray *gradient_arrays[3] = {&set.gx, &set.gy, &set.gz};
  const double extents[3] = {fov.x, fov.y, fov.z};
  for (int a = 0; a < 3; ++a) {
    const RealMap g = maps.real_map(gradient_maps[a], grid.voxels,
                                    [&grid, a] { return relative_positions(grid, a); });
    sel.check_stop();
    const double extent = extents[a];
    *gradient_arrays[a] = sel.convert(
        real_at(g),
        [extent](float r) {
          return static_cast<float>(r * extent * 2e-6 * pi * gyromagnetic_ratio);
        },
        0.0f);
  }
}

// The transmit field and every receive channel.
void add_fields(IsochromatSet &set, const Selection &sel, const MapSource &maps) {
  const std::size_t n = sel.grid().voxels;
  {
    const ComplexMap b1 = maps.transmit_map(n, MapPair{1.0f, 0.0f});
    sel.check_stop();
    set.b1_plus_phase = sel.copy_phase(second_at(b1));
    set.b1_plus_gain = sel.convert(
        first_at(b1),
        [](float gain) { return static_cast<float>(gain * 2e-6 * pi * gyromagnetic_ratio); }, 0.0f);
  }
  for (std::size_t c = 0; c < maps.receive_channels(); ++c) {
    const ComplexMap b1 = maps.receive_map(c, n, MapPair{1.0f, 0.0f});
    sel.check_stop();
    ReceiveChannel channel;
    channel.phase = sel.copy_phase(second_at(b1));
    channel.gain = sel.copy(first_at(b1));
    set.b1_minus.push_back(std::move(channel));
  }
}

constexpr RealQuantity velocity_maps[3] = {RealQuantity::vx, RealQuantity::vy, RealQuantity::vz};

bool flows(const MapSource &maps) {
  return maps.has_map(velocity_maps[0]) || maps.has_map(velocity_maps[1]) ||
         maps.has_map(velocity_maps[2]);
}

// Flow: velocities (mm/s to position units per microsecond), positions in double precision from
// the gradient maps, and the field of view as the box they move in, its faces half a voxel
// beyond the outermost voxel positions of the default geometry.
void add_flow(IsochromatSet &set, const Selection &sel, const MapSource &maps, const Double3 &fov) {
  const Grid &grid = sel.grid();
  IsochromatMotion &motion = set.motion;
  FloatArray *velocities[3] = {&motion.vx, &motion.vy, &motion.vz};
  const FloatArray *copies[3] = {&set.gx, &set.gy, &set.gz};
  AlignedVector<double> *positions[3] = {&motion.x, &motion.y, &motion.z};
  const double extents[3] = {fov.x, fov.y, fov.z};
  const std::int32_t counts[3] = {grid.nx, grid.ny, grid.nz};
  for (int a = 0; a < 3; ++a) {
    const RealMap v = maps.real_map(velocity_maps[a], grid.voxels,
                                    [&grid] { return RealMap(grid.voxels, 0.0f); });
    sel.check_stop();
    *velocities[a] = sel.convert(
        real_at(v),
        [](float mm_per_s) { return static_cast<float>(mm_per_s * 1e-6 * phase_per_moment(1.0)); },
        0.0f);
    positions[a]->assign(copies[a]->begin(), copies[a]->end());
    const double n = counts[a];
    motion.box.low[a] = phase_per_moment(extents[a]) * (-(counts[a] / 2) - 0.5) / n;
    motion.box.size[a] = phase_per_moment(extents[a]);
  }
  motion.first = sel.first();
}

IsochromatSet build(const Phantom &phantom, const MapSource &maps, const IsochromatShare &share,
                    const std::function<void()> &check_stop) {
  const Grid grid = validated_grid(phantom);
  maps.require_tissue_maps();
  // The whole table is read and checked before any map: nothing runs on a half-read motion.
  std::shared_ptr<const RigidMotion> rigid = maps.rigid_motion();
  RealMap pd = maps.real_map(RealQuantity::pd, grid.voxels, {});
  check_stop();
  const Selection sel(grid, std::move(pd), share, check_stop);
  const bool flowing = flows(maps);
  require_memory_for(sel.padded(), maps.receive_channels(), flowing);
  IsochromatSet set;
  add_tissue(set, sel, maps, phantom.actual_dim);
  add_positions(set, sel, maps, phantom.actual_dim);
  add_fields(set, sel, maps);
  set.mx = FloatArray(sel.padded(), 0.0f);
  set.my = FloatArray(sel.padded(), 0.0f);
  set.mz = set.m0;
  set.motion.rigid = std::move(rigid);
  if (flowing)
    add_flow(set, sel, maps, phantom.actual_dim);
  return set;
}

} // namespace

KeptRange kept_range(std::size_t kept, const IsochromatShare &share) {
  if (share.parts < 1 || share.part < 0 || share.part >= share.parts)
    throw std::invalid_argument("Invalid isochromat share " + std::to_string(share.part) + " of " +
                                std::to_string(share.parts) + ".");
  // Whole blocks, spread as evenly as they go: share p gets blocks [p B / P, (p + 1) B / P).
  const std::size_t blocks = padded_count(kept) / isochromats_per_block;
  const auto parts = static_cast<std::size_t>(share.parts);
  const auto part = static_cast<std::size_t>(share.part);
  const std::size_t first = part * blocks / parts, last = (part + 1) * blocks / parts;
  return {std::min(first * isochromats_per_block, kept),
          std::min(last * isochromats_per_block, kept)};
}

void check_geometry(const Phantom &geometry) { validated_grid(geometry); }

std::size_t isochromat_set_arrays(std::size_t channels, bool flows) {
  return 12 + 2 * channels + (flows ? 9 : 0);
}

double isochromat_set_bytes(std::size_t isochromats, std::size_t channels, bool flows) {
  return static_cast<double>(isochromats) *
         static_cast<double>(isochromat_set_arrays(channels, flows)) * sizeof(float);
}

IsochromatCount count_isochromats(const Phantom &geometry, RealMap pd) {
  const Grid grid = validated_grid(geometry);
  if (pd.size() != grid.voxels)
    throw std::invalid_argument("A proton density map of " + std::to_string(pd.size()) +
                                " values for a grid of " + std::to_string(grid.voxels) + ".");
  const std::function<void()> no_stop = [] {};
  const Selection selection(grid, std::move(pd), {}, no_stop);
  return {selection.kept(), selection.padded()};
}

IsochromatSet build_isochromat_set(const Phantom &geometry, const MapSource &maps,
                                   const IsochromatShare &share,
                                   const std::function<void()> &check_stop) {
  try {
    return build(geometry, maps, share, check_stop);
  } catch (const std::bad_alloc &) {
    throw std::runtime_error("Not enough memory to build the isochromat set of the phantom.");
  }
}

} // namespace vortiq
