// The counters the export derives without labels, scan by scan: lines and partitions from the
// phase-encoding steps, slices from the excitation's frequency over its gradient, echoes and
// repetitions from windows that revisit k-space, the matrices and limits that follow, the flags,
// and the receiver centring of the example sequences.
#include "common/physical_constants.hpp"
#include "signal_out/encoding_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace vortiq::testing {
namespace {

constexpr double fov_mm = 100.0;
const double step = 1.0 / (gyromagnetic_ratio * 1e-6 * fov_mm); // moment of 1 cycle per FOV

struct Line {
  double ky = 0, kz = 0; // cycles per FOV
  std::int64_t shot = 0; // the excitation before it
  double slice_mm = 0;   // where that excitation's slice lies
  int points = 8;
  double read_step = 1.0;    // cycles per FOV per sample
  double phase = 0.0;        // receiver phase
  bool centred_read = false; // receiver frequency of half the sampling rate
  std::vector<std::pair<Label, int>> labels = {};
};

// A read-out along x, sample s at kx = (s - points/2) * read_step, after an excitation under 10
// mT/m along z whose frequency selects `slice_mm`.
AcquisitionWindow window(const Line &l) {
  AcquisitionWindow w;
  w.points = l.points;
  w.pitch = 5.0;
  w.gradient = {1.0, 0.0, 0.0};
  for (int s = 0; s < l.points; ++s)
    w.k.push_back({(s - l.points / 2) * l.read_step * step, l.ky * step, l.kz * step});
  w.excitation = l.shot;
  w.excitation_gradient = {0.0, 0.0, 10.0};
  w.excitation_carrier.frequency_khz = gyromagnetic_ratio * 1e-3 * 10.0 * l.slice_mm;
  w.phase = l.phase;
  w.frequency = l.centred_read ? 500.0 / w.pitch : 0.0;
  for (const auto &[label, value] : l.labels) {
    w.labels.values[static_cast<std::size_t>(label)] = value;
    w.labels.named |= 1u << static_cast<unsigned>(label);
  }
  return w;
}

EncodingPlan plan(const std::vector<Line> &lines) {
  std::vector<AcquisitionWindow> windows;
  for (const Line &l : lines)
    windows.push_back(window(l));
  return plan_encoding(windows, windows.size(), ObjectExtent{{8, 8, 1}, {fov_mm, fov_mm, 5.0}});
}

std::vector<int> counters(const EncodingPlan &p, std::uint16_t ISMRMRD::EncodingCounters::*field) {
  std::vector<int> values;
  for (const PlacedAcquisition &a : p.acquisitions)
    values.push_back(a.idx.*field);
  return values;
}

using C = ISMRMRD::EncodingCounters;

TEST(EncodingPlan, LinesPartitionsAndTheirMatrix) {
  // Partial Fourier: lines -4 .. 1 of 8 keep the full matrix, k = 0 at line 4.
  std::vector<Line> partial;
  for (int n = -4; n <= 1; ++n)
    partial.push_back({.ky = double(n), .shot = n + 4});
  const EncodingPlan p = plan(partial);
  ASSERT_TRUE(p.cartesian);
  EXPECT_EQ(counters(p, &C::kspace_encode_step_1), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(p.encoding.encodedSpace.matrixSize.y, 8);
  EXPECT_EQ(p.encoding.encodingLimits.kspace_encoding_step_1->maximum, 5);
  EXPECT_EQ(p.encoding.encodingLimits.kspace_encoding_step_1->center, 4);
  EXPECT_FLOAT_EQ(p.encoding.encodedSpace.fieldOfView_mm.y, fov_mm);

  // 3D: two lines by four partitions, partitions 1/(50 mm) apart.
  std::vector<Line> volume;
  for (int z = -2; z < 2; ++z)
    for (int y = -1; y < 1; ++y)
      volume.push_back({.ky = double(y), .kz = 2.0 * z, .shot = (z + 2) * 2 + y + 1});
  const EncodingPlan v = plan(volume);
  EXPECT_EQ(counters(v, &C::kspace_encode_step_2), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(counters(v, &C::kspace_encode_step_1), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(v.encoding.encodedSpace.matrixSize.z, 4);
  EXPECT_FLOAT_EQ(v.encoding.encodedSpace.fieldOfView_mm.z, fov_mm / 2);

  // Two slices of 64 lines whose second pass rounds each step a little differently (by up to
  // 2e-6 of the largest k), and a kz of rounding only (1e-12 cycles/mm): the same lines, one
  // partition.
  std::vector<Line> slices;
  for (int slice = 0; slice < 2; ++slice)
    for (int n = -32; n < 32; ++n)
      slices.push_back({.ky = n + slice * 3e-5 * (n % 3),
                        .kz = 1e-12 * fov_mm * (n % 5), // cycles per FOV
                        .shot = slice * 64 + n + 32,
                        .slice_mm = 5.0 * slice});
  const EncodingPlan s = plan(slices);
  ASSERT_TRUE(s.cartesian);
  EXPECT_EQ(s.encoding.encodedSpace.matrixSize.z, 1);
  const std::vector<int> lines = counters(s, &C::kspace_encode_step_1);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(lines[i], i) << i;
  EXPECT_EQ(std::vector<int>(lines.begin() + 64, lines.end()),
            std::vector<int>(lines.begin(), lines.begin() + 64));

  // Steps that are no whole multiples of one step are no Cartesian grid: a trajectory each.
  const EncodingPlan irregular = plan({{.ky = 0}, {.ky = 1, .shot = 1}, {.ky = 2.5, .shot = 2}});
  EXPECT_FALSE(irregular.cartesian);
  EXPECT_EQ(irregular.trajectory_dimensions, 2);
  EXPECT_EQ(counters(irregular, &C::kspace_encode_step_1), (std::vector<int>{0, 1, 2}));
}

TEST(EncodingPlan, SlicesEchoesAndRepetitions) {
  // Two slices interleaved line by line, the upper one excited first.
  std::vector<Line> slices;
  for (int n = 0; n < 4; ++n)
    for (const double z : {6.0, -6.0})
      slices.push_back({.ky = n - 2.0, .shot = std::int64_t(slices.size()), .slice_mm = z});
  const EncodingPlan s = plan(slices);
  EXPECT_EQ(counters(s, &C::slice), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(counters(s, &C::contrast), std::vector<int>(8, 0));
  EXPECT_NEAR(s.acquisitions[0].position[2], 6.0, 1e-4);
  EXPECT_NEAR(s.acquisitions[1].position[2], -6.0, 1e-4);
  EXPECT_EQ(s.encoding.encodingLimits.slice->maximum, 1);

  // Three echoes of each line after its excitation, and the whole scan twice.
  std::vector<Line> echoes;
  for (int repeat = 0; repeat < 2; ++repeat)
    for (int n = 0; n < 2; ++n)
      for (int e = 0; e < 3; ++e)
        echoes.push_back({.ky = n - 1.0, .shot = repeat * 2 + n});
  const EncodingPlan e = plan(echoes);
  EXPECT_EQ(counters(e, &C::contrast), (std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(counters(e, &C::repetition), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(e.encoding.encodingLimits.contrast->maximum, 2);
  EXPECT_EQ(e.encoding.encodingLimits.repetition->maximum, 1);
  // A slice of one echo and repetition is complete at its second line; a repetition at its
  // sixth acquisition; the measurement at the last.
  const auto flagged = [&](std::size_t i, ISMRMRD::ISMRMRD_AcquisitionFlags f) {
    return (e.acquisitions[i].flags >> (f - 1)) & 1u;
  };
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(flagged(i, ISMRMRD::ISMRMRD_ACQ_FIRST_IN_SLICE),
              i == 0 || i == 1 || i == 2 || i == 6 || i == 7 || i == 8);
    EXPECT_EQ(flagged(i, ISMRMRD::ISMRMRD_ACQ_LAST_IN_SLICE),
              i == 3 || i == 4 || i == 5 || i == 9 || i == 10 || i == 11);
    EXPECT_EQ(flagged(i, ISMRMRD::ISMRMRD_ACQ_FIRST_IN_REPETITION), i == 0 || i == 6);
    EXPECT_EQ(flagged(i, ISMRMRD::ISMRMRD_ACQ_LAST_IN_REPETITION), i == 5 || i == 11);
    EXPECT_EQ(flagged(i, ISMRMRD::ISMRMRD_ACQ_LAST_IN_MEASUREMENT), i == 11);
  }
}

TEST(EncodingPlan, ReadoutOversamplingAndReceiverCentring) {
  // Samples half a step apart: a read-out field twice the phase field, halved for the image.
  std::vector<Line> lines;
  for (int n = -2; n < 2; ++n)
    lines.push_back({.ky = double(n), .shot = n + 2, .points = 16, .read_step = 0.5});
  const EncodingPlan o = plan(lines);
  EXPECT_EQ(o.encoding.encodedSpace.matrixSize.x, 16);
  EXPECT_FLOAT_EQ(o.encoding.encodedSpace.fieldOfView_mm.x, 2 * fov_mm);
  EXPECT_EQ(o.encoding.reconSpace.matrixSize.x, 8);
  EXPECT_FLOAT_EQ(o.encoding.reconSpace.fieldOfView_mm.x, fov_mm);
  EXPECT_FALSE(o.undo_read_centring || o.undo_phase_centring);

  // The example library's centring: half the sampling rate, and pi on odd lines. Each part is
  // taken out only when every window carries it.
  struct Case {
    bool read;
    double odd_phase;
    double even_phase;
    bool undo_read, undo_phase;
  };
  for (const Case c : {Case{true, pi, 0.0, true, true}, Case{true, 0.0, 0.0, true, false},
                       Case{false, -pi, 2 * pi, false, true}, Case{true, pi, 0.3, true, false}}) {
    std::vector<Line> centred;
    for (int n = -2; n < 2; ++n)
      centred.push_back({.ky = double(n),
                         .shot = n + 2,
                         .phase = (n + 2) % 2 ? c.odd_phase : c.even_phase,
                         .centred_read = c.read});
    const EncodingPlan p = plan(centred);
    EXPECT_EQ(p.undo_read_centring, c.undo_read);
    EXPECT_EQ(p.undo_phase_centring, c.undo_phase);
  }
}

// Labels every window names count instead of the derived counters; flags follow their labels;
// a navigator takes no part in counting echoes. k = 0 stays at the labelled line nearest it.
TEST(EncodingPlan, LabelsOverTheDerivedCounters) {
  using enum Label;
  const std::vector<Line> lines{
      {.ky = 0.0, .shot = 0, .labels = {{LIN, 12}, {SLC, 3}, {NAV, 1}}},
      {.ky = -2.0, .shot = 0, .labels = {{LIN, 10}, {SLC, 3}, {NAV, 0}}},
      {.ky = -1.0, .shot = 1, .labels = {{LIN, 11}, {SLC, 5}, {REV, 1}}},
      {.ky = 0.0, .shot = 2, .labels = {{LIN, 12}, {SLC, 5}}},
      {.ky = 1.5, .shot = 3, .labels = {{LIN, 13}, {SLC, 5}}}, // off the steps: the label counts
  };
  const EncodingPlan p = plan(lines);
  ASSERT_TRUE(p.cartesian);
  EXPECT_EQ(counters(p, &C::kspace_encode_step_1), (std::vector<int>{12, 10, 11, 12, 13}));
  EXPECT_EQ(counters(p, &C::slice), (std::vector<int>{3, 3, 5, 5, 5}));
  EXPECT_EQ(counters(p, &C::contrast), std::vector<int>(5, 0)); // the navigator is no echo
  const ISMRMRD::Limit lin = *p.encoding.encodingLimits.kspace_encoding_step_1;
  EXPECT_EQ(std::tuple(lin.minimum, lin.maximum, lin.center), std::tuple(10, 13, 12));
  EXPECT_EQ(p.encoding.encodedSpace.matrixSize.y, 4);
  EXPECT_EQ(p.encoding.encodingLimits.slice->maximum, 5);
  const auto flagged = [&](std::size_t i, ISMRMRD::ISMRMRD_AcquisitionFlags f) {
    return bool((p.acquisitions[i].flags >> (f - 1)) & 1u);
  };
  EXPECT_TRUE(flagged(0, ISMRMRD::ISMRMRD_ACQ_IS_NAVIGATION_DATA));
  EXPECT_FALSE(flagged(1, ISMRMRD::ISMRMRD_ACQ_IS_NAVIGATION_DATA));
  EXPECT_TRUE(flagged(2, ISMRMRD::ISMRMRD_ACQ_IS_REVERSE));
  EXPECT_FALSE(flagged(3, ISMRMRD::ISMRMRD_ACQ_IS_REVERSE));

  // A label that not every window names is left to the derivation.
  std::vector<Line> some = {{.ky = -1.0, .labels = {{LIN, 40}}}, {.ky = 0.0, .shot = 1}};
  EXPECT_EQ(counters(plan(some), &C::kspace_encode_step_1), (std::vector<int>{0, 1}));
  // Counters hold 16 bits.
  some = {{.ky = 0.0, .labels = {{SLC, -1}}}};
  EXPECT_THROW(plan(some), std::runtime_error);
}

} // namespace
} // namespace vortiq::testing
