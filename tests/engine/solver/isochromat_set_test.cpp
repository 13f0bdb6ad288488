// The isochromat set builder: selection, sub-voxel interpolation, generated gradient maps,
// unit conversions, fillers and the size checks, from raw map files.
#include "common/errors.hpp"
#include "common/machine_memory.hpp"
#include "common/stop_signal.hpp"
#include "phantom/isochromat_set.hpp"
#include "solver/solver.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <csignal>
#include <limits>

namespace vortiq::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

TEST(IsochromatSet, DropsEmptyPointsConvertsUnitsAndPadsWithFillers) {
  MapPhantom p({2, 1, 1}, {0, 2});
  p.phantom.actual_dim = {2, 1, 1};
  p.set(p.phantom.b0, "b0", {0, 1000});
  const IsochromatSet s = build_isochromat_set(p.phantom);
  ASSERT_EQ(s.size(), 256u);
  EXPECT_FLOAT_EQ(s.m0[0], 0.002f);
  EXPECT_FLOAT_EQ(s.t1_rate[0], -1e-6f);
  EXPECT_FLOAT_EQ(s.t2_rate[0], -1e-5f);
  EXPECT_FLOAT_EQ(s.b0[0], static_cast<float>(2 * pi * 1e-3));
  EXPECT_EQ(s.mz[0], s.m0[0]);
  EXPECT_EQ(s.mx[0], 0.0f);
  EXPECT_FLOAT_EQ(s.b1_plus_gain[0], static_cast<float>(rf_rate));
  ASSERT_EQ(s.b1_minus.size(), 1u); // the phantom's one default receive map
  EXPECT_EQ(s.b1_minus[0].gain[0], 1.0f);
  for (std::size_t i = 1; i < 256; ++i) {
    ASSERT_EQ(s.m0[i], 0.0f);
    ASSERT_EQ(s.t1_rate[i], -1.0f);
    ASSERT_EQ(s.t2_rate[i], -1.0f);
    ASSERT_EQ(s.b1_minus[0].gain[i], 0.0f);
    ASSERT_EQ(s.mz[i], 0.0f);
  }
}

TEST(IsochromatSet, CountIsPaddedToAMultipleOf256) {
  for (auto [kept, expected] : {std::pair{256, 256}, {257, 512}, {0, 0}}) {
    std::vector<float> pd(300, 0.0f);
    std::fill(pd.begin(), pd.begin() + kept, 1.0f);
    MapPhantom p({300, 1, 1}, pd);
    EXPECT_EQ(build_isochromat_set(p.phantom).size(), static_cast<std::size_t>(expected)) << kept;
  }
}

TEST(IsochromatSet, RelaxationTimesAreFlooredAndNaNIsKept) {
  MapPhantom p({4, 1, 1}, {1, 1, NAN, 1}, {0, -5, 1000, 2000}, {0.0005f, 50, 100, NAN});
  const IsochromatSet s = build_isochromat_set(p.phantom);
  EXPECT_EQ(s.t1_rate[0], -1.0f);
  EXPECT_EQ(s.t1_rate[1], -1.0f);
  EXPECT_EQ(s.t2_rate[0], -1.0f);
  EXPECT_TRUE(std::isnan(s.m0[2])); // a NaN density is not dropped
  EXPECT_TRUE(std::isnan(s.t2_rate[3]));
}

// Sub-voxel values are taken at the sub-voxel's centre, a quarter voxel either side of its
// voxel's here: blended a quarter of the way towards the neighbour on that side, and the
// voxel's own value where that side has no neighbour.
TEST(IsochromatSet, SubVoxelsBlendTheirVoxelWithTheNeighbourOnTheirSide) {
  MapPhantom p({2, 1, 1}, {4, 8}, {100, 300});
  p.phantom.subvoxel_dim = {2, 1, 1};
  p.phantom.actual_dim = {1000, 1, 1};
  const IsochromatSet s = build_isochromat_set(p.phantom);
  const float per_point = 1000 * 0.001f / 4; // volume x 0.001 / fine points
  const float fine_pd[] = {4, 5, 7, 8};
  for (int i = 0; i < 4; ++i)
    EXPECT_FLOAT_EQ(s.m0[i], per_point * fine_pd[i]) << i;
  EXPECT_FLOAT_EQ(s.t1_rate[1], -0.001f / 150);
  EXPECT_FLOAT_EQ(s.t1_rate[2], -0.001f / 250);
  // Positions are not map values: x = 0 lies at -0.5 and x = 1 at 0, and the sub-voxels of
  // each voxel sit at the centres of its two halves, the last voxel's too.
  const double per_unit = 1000 * 2e-6 * pi * gyromagnetic_ratio;
  const double positions[] = {-0.625, -0.375, -0.125, 0.125};
  for (int i = 0; i < 4; ++i)
    EXPECT_FLOAT_EQ(s.gx[i], static_cast<float>(positions[i] * per_unit)) << i;
}

TEST(IsochromatSet, GeneratedGradientMapsFollowTheGridPosition) {
  std::vector<float> pd(256 * 2 * 1, 1.0f);
  MapPhantom p({256, 2, 1}, pd);
  p.phantom.actual_dim = {256, 10, 3};
  const IsochromatSet s = build_isochromat_set(p.phantom);
  const double per_unit = 2e-6 * pi * gyromagnetic_ratio;
  EXPECT_FLOAT_EQ(s.gx[0], static_cast<float>(-0.5 * 256 * per_unit));
  EXPECT_FLOAT_EQ(s.gx[128], 0.0f);
  EXPECT_FLOAT_EQ(s.gx[255], static_cast<float>(0.49609375 * 256 * per_unit));
  EXPECT_FLOAT_EQ(s.gy[0], static_cast<float>(-0.5 * 10 * per_unit));
  EXPECT_FLOAT_EQ(s.gy[256], 0.0f);
  EXPECT_FLOAT_EQ(s.gz[0], 0.0f);
}

TEST(IsochromatSet, ReceiveChannelsFollowTheReceiveMapList) {
  MapPhantom p({2, 1, 1}, {1, 1});
  p.phantom.b1_minus.clear();
  EXPECT_TRUE(build_isochromat_set(p.phantom).b1_minus.empty());
  MapFile a, b;
  b.fileName = p.dir.file("rx.raw");
  write_floats(b.fileName, {0.5f, 0.25f, 0.75f, -1.0f}); // complex64 (gain, phase) pairs
  b.dtype = DataType::complex64;
  p.phantom.b1_minus = {a, b};
  const IsochromatSet s = build_isochromat_set(p.phantom);
  ASSERT_EQ(s.b1_minus.size(), 2u);
  EXPECT_EQ(s.b1_minus[0].gain[1], 1.0f);
  EXPECT_EQ(s.b1_minus[1].gain[1], 0.75f);
  EXPECT_EQ(s.b1_minus[1].phase[1], -1.0f);
  EXPECT_EQ(s.b1_minus[1].phase[0], 0.25f);
}

TEST(IsochromatSet, InvalidSizesFailBeforeAnyFileIsRead) {
  Phantom p; // no files at all: a size error must come first
  p.dim = {0, 256, 1};
  EXPECT_THAT([&] { build_isochromat_set(p); },
              ThrowsMessage<std::runtime_error>(
                  "Invalid phantom dim 0 x 256 x 1: every size must be at least 1."));
  p.dim = {4, 4, 1};
  p.subvoxel_dim = {2, -1, 1};
  EXPECT_THAT([&] { build_isochromat_set(p); },
              ThrowsMessage<std::runtime_error>(
                  "Invalid phantom subvoxel-dim 2 x -1 x 1: every size must be at least 1."));
  p.dim = {2048, 2048, 64}; // 2^28 voxels, 2^31 fine points
  p.subvoxel_dim = {2, 2, 2};
  EXPECT_THAT([&] { build_isochromat_set(p); },
              ThrowsMessage<std::runtime_error>(HasSubstr("more than 2147483647 isochromats")));
  p.subvoxel_dim = {1, 1, 1};
  p.dim = {4, 4, 1};
  EXPECT_THAT([&] { build_isochromat_set(p); },
              ThrowsMessage<std::runtime_error>(
                  "No proton density map is set: give set pd \"file\" before start."));
  p.pd.fileName = "pd.raw";
  EXPECT_THAT(
      [&] { build_isochromat_set(p); },
      ThrowsMessage<std::runtime_error>("No T1 map is set: give set t1 \"file\" before start."));
}

// Complex maps under sub-voxels: the gain blends linearly, the phase along the shorter arc
// between the two voxels. Reference: the float64 blend own + weight x (difference wrapped into
// (-pi, pi]), compared as unit vectors so that a result a whole turn away counts as equal.
TEST(IsochromatSet, ComplexMapPhasesBlendAlongTheShorterArc) {
  struct Case {
    const char *name;
    int axis;                // along which the two voxels lie
    float gain[2], phase[2]; // per voxel
  };
  const Case cases[] = {
      {"wrap along x", 0, {1, 1}, {3.1f, -3.1f}},
      {"wrap along y", 1, {1, 1}, {3.1f, -3.1f}},
      {"wrap along z, downwards", 2, {1, 1}, {-3.1f, 3.1f}},
      {"gain only", 0, {1, 3}, {0, 0}},
      {"constant phase", 1, {2, 2}, {2, 2}},
      {"less than half a turn apart: through 0", 2, {1, 2}, {1.5f, -1.5f}},
  };
  constexpr int sub = 4;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Int3 dim{1, 1, 1}, subvoxels{1, 1, 1};
    (c.axis == 0 ? dim.x : c.axis == 1 ? dim.y : dim.z) = 2;
    (c.axis == 0 ? subvoxels.x : c.axis == 1 ? subvoxels.y : subvoxels.z) = sub;
    MapPhantom p(dim, {1, 1});
    p.phantom.subvoxel_dim = subvoxels;
    MapFile map;
    map.dtype = DataType::complex64;
    p.set(map, "b1", {c.gain[0], c.phase[0], c.gain[1], c.phase[1]});
    p.phantom.b1_plus = map;
    p.phantom.b1_minus = {map};
    const IsochromatSet s = build_isochromat_set(p.phantom);
    for (int i = 0; i < 2 * sub; ++i) {
      SCOPED_TRACE(i);
      // Fine point i lies (o + 1/2) / sub - 1/2 voxels from the centre of voxel i / sub and
      // blends towards the neighbour on that side, if there is one.
      const int own = i / sub;
      const double offset = (i % sub + 0.5) / sub - 0.5;
      const int side = offset < 0 ? own - 1 : own + 1;
      const int next = side < 0 || side > 1 ? own : side;
      const double weight = std::abs(offset);
      double difference = std::remainder(static_cast<double>(c.phase[next]) - c.phase[own], 2 * pi);
      if (difference == -pi)
        difference = pi;
      const double phase = c.phase[own] + weight * difference;
      const double gain = c.gain[own] + weight * (c.gain[next] - c.gain[own]);
      for (const float got : {s.b1_plus_phase[i], s.b1_minus[0].phase[i]})
        EXPECT_LT(std::abs(std::polar(1.0, static_cast<double>(got)) - std::polar(1.0, phase)),
                  2e-6);
      EXPECT_NEAR(s.b1_minus[0].gain[i], gain, 1e-6 * gain);
      EXPECT_NEAR(s.b1_plus_gain[i], gain * rf_rate, 1e-6 * gain * rf_rate);
    }
  }
}

// Where neighbouring phases lie within half a turn, the phase blends exactly like any real map.
TEST(IsochromatSet, PhasesWithoutAWrapBlendLikeRealMaps) {
  MapPhantom p({3, 1, 1}, {1, 1, 1});
  p.phantom.subvoxel_dim = {3, 1, 1};
  const std::vector<float> phases{-2.9f, 0.2f, 3.0f}; // steps of 3.1 and 2.8 rad
  p.set(p.phantom.b0, "b0", phases);
  MapFile map;
  map.dtype = DataType::complex64;
  p.set(map, "b1", {1, phases[0], 1, phases[1], 1, phases[2]});
  p.phantom.b1_minus = {map};
  const IsochromatSet s = build_isochromat_set(p.phantom);
  for (int i = 0; i < 9; ++i) // b0 is the real blend, converted to radians per microsecond
    EXPECT_EQ(s.b0[i], static_cast<float>(2.0 * s.b1_minus[0].phase[i] * pi * 1e-6)) << i;
}

// isochromats-per-voxel N: every point becomes N consecutive isochromats sharing its values and
// a 1/N share of its m0, with off-resonance offsets R2' tan(pi ((c + 1/2) / N - 1/2)), R2' =
// 1/T2* - 1/T2, where T2* lies below T2; nothing spreads where it does not.
TEST(IsochromatSet, IsochromatsPerVoxelSpreadOverTheLorentzianLine) {
  constexpr int copies = 5;
  MapPhantom p({3, 1, 1}, {1, 2, 1}, {}, {100, 100, 50});
  p.phantom.actual_dim = {3, 1, 1};
  p.phantom.isochromats_per_voxel = copies;
  p.set(p.phantom.b0, "b0", {10, 0, 0});
  p.set(p.phantom.t2star, "t2star", {20, 150, NAN}); // spread, T2* above T2, NaN
  const IsochromatSet s = build_isochromat_set(p.phantom);
  ASSERT_EQ(s.size(), 256u);
  const double widths[] = {1e-3 / 20 - 1e-3 / 100, 0, 0}; // per microsecond
  const double hz[] = {10, 0, 0};
  const float pd[] = {1, 2, 1};
  for (int voxel = 0; voxel < 3; ++voxel)
    for (int c = 0; c < copies; ++c) {
      const std::size_t k = static_cast<std::size_t>(voxel * copies + c);
      SCOPED_TRACE(k);
      const double offset = widths[voxel] * std::tan(pi * ((c + 0.5) / copies - 0.5));
      EXPECT_FLOAT_EQ(s.b0[k], static_cast<float>(2 * pi * hz[voxel] * 1e-6 + offset));
      EXPECT_FLOAT_EQ(s.m0[k], pd[voxel] * 0.001f / copies);
      EXPECT_EQ(s.t2_rate[k], s.t2_rate[voxel * copies]);
    }
  EXPECT_EQ(s.m0[15], 0.0f); // fillers follow
  // One isochromat per voxel keeps the plain off-resonance, T2* map or not.
  p.phantom.isochromats_per_voxel = 1;
  EXPECT_EQ(build_isochromat_set(p.phantom).b0[0], static_cast<float>(2.0 * 10 * pi * 1e-6));
  p.phantom.isochromats_per_voxel = 0;
  EXPECT_THAT(
      [&] { build_isochromat_set(p.phantom); },
      ThrowsMessage<std::runtime_error>("Invalid isochromats-per-voxel 0: it must be at least 1."));
}

// Shares cut the kept points at whole blocks, contiguous and in order, cover them exactly, and
// differ by at most one block; padded, they add up to the whole set's count.
TEST(IsochromatShare, SharesAreContiguousBalancedWholeBlocks) {
  struct Case {
    std::size_t kept;
    int parts;
  };
  for (const Case c : {Case{0, 3}, Case{1, 1}, Case{255, 2}, Case{256, 3}, Case{257, 2},
                       Case{1000, 3}, Case{2560, 4}, Case{100000, 7}}) {
    SCOPED_TRACE("kept " + std::to_string(c.kept) + " in " + std::to_string(c.parts));
    std::size_t next = 0, padded = 0, smallest = c.kept, largest = 0;
    for (int part = 0; part < c.parts; ++part) {
      const KeptRange r = kept_range(c.kept, {part, c.parts});
      ASSERT_EQ(r.begin, next);
      ASSERT_LE(r.begin, r.end);
      ASSERT_EQ(r.begin % 256, 0u);
      next = r.end;
      padded += (r.end - r.begin + 255) / 256 * 256;
      smallest = std::min(smallest, r.end - r.begin);
      largest = std::max(largest, r.end - r.begin);
    }
    EXPECT_EQ(next, c.kept);
    EXPECT_EQ(padded, (c.kept + 255) / 256 * 256);
    EXPECT_LE(largest - smallest, 256u);
  }
  EXPECT_THAT(
      [] {
        kept_range(10, {2, 2});
      },
      ThrowsMessage<std::invalid_argument>(HasSubstr("Invalid isochromat share 2 of 2")));
}

// Each share's arrays are exactly its run of the whole set's isochromats, sub-voxels and every
// receive channel included, and with several isochromats per voxel the cut falls among the
// isochromats, not the voxels; fillers only after the last kept point.
class SharesOfCopies : public ::testing::TestWithParam<int> {};

TEST_P(SharesOfCopies, ConcatenateToTheWholeSet) {
  std::vector<float> pd(40 * 9);
  for (std::size_t i = 0; i < pd.size(); ++i)
    pd[i] = i % 7 == 3 ? 0.0f : 1.0f + static_cast<float>(i % 5);
  MapPhantom p({40, 9, 1}, pd);
  p.phantom.subvoxel_dim = {2, 1, 1}; // 720 fine points: three blocks
  p.phantom.b1_minus.push_back(p.phantom.b1_minus.front());
  p.phantom.isochromats_per_voxel = GetParam();
  const IsochromatSet whole = build_isochromat_set(p.phantom);
  const std::size_t kept = static_cast<std::size_t>(
      std::count_if(whole.m0.begin(), whole.m0.end(), [](float m) { return m != 0.0f; }));
  // 720 fine points. A voxel without tissue lies between two with tissue along x, so both its
  // halves blend some in, except the outer halves of the two such voxels at a row's end.
  ASSERT_EQ(kept, 718u * static_cast<std::size_t>(GetParam()));
  const auto arrays = [](const IsochromatSet &s) {
    std::vector<const FloatArray *> a = {&s.m0, &s.t1_rate,     &s.t2_rate, &s.b0,
                                         &s.gx, &s.gy,          &s.gz,      &s.b1_plus_phase,
                                         &s.mz, &s.b1_plus_gain};
    for (const ReceiveChannel &c : s.b1_minus) {
      a.push_back(&c.phase);
      a.push_back(&c.gain);
    }
    return a;
  };
  const auto whole_arrays = arrays(whole);
  for (const int parts : {2, 3, 4}) {
    std::size_t offset = 0;
    for (int part = 0; part < parts; ++part) {
      SCOPED_TRACE(std::to_string(part) + " of " + std::to_string(parts));
      const IsochromatSet share = build_isochromat_set(p.phantom, {part, parts});
      const KeptRange r = kept_range(kept, {part, parts});
      ASSERT_EQ(share.size(), (r.end - r.begin + 255) / 256 * 256);
      ASSERT_EQ(share.b1_minus.size(), 2u);
      const auto share_arrays = arrays(share);
      for (std::size_t a = 0; a < share_arrays.size(); ++a)
        for (std::size_t k = 0; k < share.size(); ++k)
          ASSERT_EQ((*share_arrays[a])[k], (*whole_arrays[a])[offset + k]) << a << " " << k;
      offset += share.size();
    }
    EXPECT_EQ(offset, whole.size());
  }
}

INSTANTIATE_TEST_SUITE_P(IsochromatShare, SharesOfCopies, ::testing::Values(1, 3));

TEST(IsochromatSet, FieldOfViewMustBePositiveAndFiniteNamingTheAxis) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const struct {
    Double3 fov;
    const char *message;
  } cases[] = {
      {{0, 1, 1}, "Invalid phantom actual-dim along x: 0."},
      {{1, -2.5, 1}, "Invalid phantom actual-dim along y: -2.5."},
      {{1, 1, std::nan("")}, "Invalid phantom actual-dim along z: nan."},
      {{1, inf, 1}, "Invalid phantom actual-dim along y: inf."},
      {{-inf, 1, 1}, "Invalid phantom actual-dim along x: -inf."},
  };
  for (const auto &c : cases) {
    Phantom p; // no files: the field of view is checked first
    p.actual_dim = c.fov;
    EXPECT_THAT([&] { build_isochromat_set(p); },
                ThrowsMessage<std::runtime_error>(std::string(c.message) +
                                                  " The field of view must be a positive finite "
                                                  "length."));
  }
}

// The build polls for a stop between the maps and along the walks over the grid: reading large
// maps takes seconds, and an interrupt must end it like a run.
TEST(IsochromatSet, TheBuildPollsForAStop) {
  MapPhantom p({1 << 10, 1 << 9, 1}, std::vector<float>(1 << 19, 1.0f));
  int polls = 0;
  EXPECT_NO_THROW(build_isochromat_set(p.phantom, {}, [&] { ++polls; }));
  EXPECT_GE(polls, 10); // every map, and the walks over 2^19 points
  for (int stop_at : {1, 3, polls}) {
    int calls = 0;
    EXPECT_THAT(
        [&] {
          build_isochromat_set(p.phantom, {}, [&] {
            if (++calls == stop_at)
              throw Interrupted("stop", SIGINT);
          });
        },
        ThrowsMessage<Interrupted>("stop"));
  }
}

TEST(IsochromatSet, AnInterruptDuringTheSolversBuildGivesTheRunsMessage) {
  MapPhantom p({2, 1, 1}, {1, 1});
  const auto sequence = std::make_shared<const CompiledSequence>();
  for (const auto &[signal_number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
    StopSignalScope command; // the command's scope, as `start` holds it
    std::raise(signal_number);
    try {
      Solver solver(p.phantom, sequence);
      ADD_FAILURE() << "not interrupted";
    } catch (const Interrupted &e) {
      EXPECT_EQ(std::string(e.what()), std::string("Simulation interrupted by ") + name + ".");
      EXPECT_EQ(e.signal_number, signal_number);
    }
  }
}

// A set larger than the machine's memory is refused before its first array is made, with what
// it needs and what there is (with overcommit it would be allocated and the process killed).
TEST(IsochromatSet, SetBeyondTheMachinesMemoryIsRefusedFirst) {
  MapPhantom p({64, 64, 1}, std::vector<float>(64 * 64, 1.0f));
  const std::uint64_t per_isochromat = 14 * 4; // twelve arrays and one receive channel's two
  const std::uint64_t copies = physical_memory_bytes() / per_isochromat / (64 * 64) + 1;
  if (copies * 64 * 64 >= 2147483647u)
    GTEST_SKIP() << "a machine this large takes more isochromats than a set may hold";
  p.phantom.isochromats_per_voxel = static_cast<std::int32_t>(copies);
  EXPECT_THAT([&] { build_isochromat_set(p.phantom); },
              ThrowsMessage<std::runtime_error>(
                  AllOf(StartsWith("The isochromat set needs "),
                        HasSubstr(" isochromats x 14 arrays of 4 bytes); the machine has "))));
}

} // namespace
} // namespace vortiq::testing
