// The ISMRMRD export read back with the ISMRMRD library itself: the header deserialises and
// says what the scan is, every acquisition holds its window's samples (conjugated) with its
// counters, flags and trajectory; a run that ended early keeps its complete windows only.
// Also the acquisition windows a sequence walk reports, against moments worked out by hand.
#include "common/physical_constants.hpp"
#include "signal_out/ismrmrd_export.hpp"
#include "solver/acquisition_windows.hpp"
#include "test_support.hpp"

#include <ismrmrd/dataset.h>
#include <ismrmrd/xml.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>

namespace vortiq::testing {
namespace {

using ::testing::HasSubstr;

// A window of `points` samples one k-space step apart along x (cycles per 100 mm field of
// view), at line `ky`, read out forwards or backwards.
AcquisitionWindow line(int points, double ky, bool backwards = false) {
  const double step = 1.0 / (gyromagnetic_ratio * 1e-6 * 100.0); // moment of 1 cycle / FOV
  AcquisitionWindow w;
  w.points = points;
  w.pitch = 5.0;
  w.gradient = {backwards ? -1.0 : 1.0, 0.0, 0.0};
  for (int s = 0; s < points; ++s) {
    const double kx = backwards ? points / 2 - s : s - points / 2;
    w.k.push_back({kx * step, ky * step, 0.0});
  }
  return w;
}

Signal samples(std::size_t n, double seed) {
  Signal s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = {std::sin(seed + 0.7 * i), std::cos(seed * 3 + 0.3 * i)};
  return s;
}

struct Read {
  ISMRMRD::IsmrmrdHeader header;
  std::vector<ISMRMRD::Acquisition> acquisitions;
};

// The export's file image written to `path`, as save ismrmrd writes it.
void write_ismrmrd(const IsmrmrdScan &scan, const std::string &path) {
  IsmrmrdFile file(scan, path);
  const std::span<const unsigned char> image = file.bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(image.data()),
             static_cast<std::streamsize>(image.size()));
}

Read read_back(const std::string &path) {
  ISMRMRD::Dataset dataset(path.c_str(), "dataset", false);
  std::string xml;
  dataset.readHeader(xml);
  Read r;
  ISMRMRD::deserialize(xml.c_str(), r.header);
  for (std::uint32_t i = 0; i < dataset.getNumberOfAcquisitions(); ++i) {
    r.acquisitions.emplace_back();
    dataset.readAcquisition(i, r.acquisitions.back());
  }
  return r;
}

TEST(IsmrmrdExport, CartesianScanReadsBackThroughTheLibrary) {
  TempDir dir;
  const std::vector<AcquisitionWindow> windows{line(4, -1), line(0, 0), line(4, 0, true),
                                               line(4, 1)};
  const std::vector<Signal> signals{samples(12, 0.1), samples(12, 0.2)};
  const std::string path = dir.file("scan.h5");
  write_ismrmrd({signals, windows, {4, 3, 1}, {100.0, 90.0, 5.0}}, path);

  const Read r = read_back(path);
  ASSERT_EQ(r.header.encoding.size(), 1u);
  const ISMRMRD::Encoding &e = r.header.encoding[0];
  EXPECT_EQ(e.trajectory, ISMRMRD::TrajectoryType::CARTESIAN);
  // The lines' steps say the field of view (100 mm) and the matrix, k = 0 at line 2 of 4.
  EXPECT_EQ(e.encodedSpace.matrixSize.x, 4);
  EXPECT_EQ(e.encodedSpace.matrixSize.y, 4);
  EXPECT_EQ(e.reconSpace.matrixSize.y, 4);
  EXPECT_FLOAT_EQ(e.reconSpace.fieldOfView_mm.x, 100.0f);
  EXPECT_FLOAT_EQ(e.reconSpace.fieldOfView_mm.y, 100.0f);
  EXPECT_EQ(r.header.acquisitionSystemInformation->receiverChannels.get(), 2);
  EXPECT_FLOAT_EQ(r.header.acquisitionSystemInformation->systemFieldStrength_T.get(), 1.5f);
  EXPECT_EQ(r.header.experimentalConditions.H1resonanceFrequency_Hz, 63866218);
  EXPECT_EQ(e.encodingLimits.kspace_encoding_step_1->minimum, 1);
  EXPECT_EQ(e.encodingLimits.kspace_encoding_step_1->maximum, 3);
  EXPECT_EQ(e.encodingLimits.kspace_encoding_step_1->center, 2);

  // The empty window holds nothing but keeps its place in the scan counter.
  ASSERT_EQ(r.acquisitions.size(), 3u);
  const int lines[] = {1, 2, 3}, windows_of[] = {0, 2, 3};
  std::size_t offset = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    ISMRMRD::Acquisition acq = r.acquisitions[a];
    // Fields of the packed header by name and copied, never bound to misaligned references.
    ISMRMRD::AcquisitionHeader head = acq.getHead();
    EXPECT_EQ(head.idx.kspace_encode_step_1, lines[a]);
    EXPECT_EQ(std::uint32_t{head.scan_counter}, static_cast<std::uint32_t>(windows_of[a]));
    EXPECT_EQ(head.number_of_samples, 4);
    EXPECT_EQ(head.active_channels, 2);
    EXPECT_EQ(head.trajectory_dimensions, 0);
    EXPECT_EQ(head.center_sample, 2);
    EXPECT_FLOAT_EQ(float{head.sample_time_us}, 5.0f);
    EXPECT_EQ(head.isFlagSet(ISMRMRD::ISMRMRD_ACQ_IS_REVERSE), a == 1);
    EXPECT_EQ(head.isFlagSet(ISMRMRD::ISMRMRD_ACQ_FIRST_IN_SLICE), a == 0);
    EXPECT_EQ(head.isFlagSet(ISMRMRD::ISMRMRD_ACQ_LAST_IN_MEASUREMENT), a == 2);
    for (std::uint16_t ch = 0; ch < 2; ++ch)
      for (std::uint16_t s = 0; s < 4; ++s) {
        const std::complex<double> v = signals[ch][offset + s];
        EXPECT_EQ(acq.data(s, ch),
                  std::complex<float>(static_cast<float>(v.real()), -static_cast<float>(v.imag())));
      }
    offset += 4;
  }
}

TEST(IsmrmrdExport, NonCartesianWindowsCarryTheirTrajectory) {
  TempDir dir;
  AcquisitionWindow oblique = line(4, 0);
  oblique.gradient[1] = 0.5; // a spoke off the x axis makes the whole scan "other"
  for (Moment &k : oblique.k)
    k[2] = 1.0 / (gyromagnetic_ratio * 1e-6 * 8.0); // one cycle across the 8 mm z extent
  const std::vector<AcquisitionWindow> windows{line(4, 0), oblique};
  const std::vector<Signal> signals{samples(8, 0.5)};
  for (const int depth : {1, 2}) {
    const std::string path = dir.file("radial" + std::to_string(depth) + ".h5");
    write_ismrmrd({signals, windows, {4, 4, depth}, {100.0, 100.0, 8.0}}, path);
    const Read r = read_back(path);
    EXPECT_EQ(r.header.encoding[0].trajectory, ISMRMRD::TrajectoryType::OTHER);
    ASSERT_EQ(r.acquisitions.size(), 2u);
    for (ISMRMRD::Acquisition acq : r.acquisitions) {
      // A phantom one voxel deep gets a 2D trajectory; z counts only in a volume.
      ASSERT_EQ(acq.getHead().trajectory_dimensions, depth == 1 ? 2 : 3);
      for (std::uint16_t s = 0; s < 4; ++s) {
        EXPECT_NEAR(acq.traj(0, s), s - 2.0, 1e-5);
        EXPECT_NEAR(acq.traj(1, s), 0.0, 1e-5);
      }
    }
    if (depth == 2) {
      EXPECT_NEAR(ISMRMRD::Acquisition(r.acquisitions[1]).traj(2, 0), 1.0, 1e-5);
    }
  }
}

TEST(IsmrmrdExport, EarlyEndKeepsCompleteWindowsAndCountsAreChecked) {
  TempDir dir;
  const std::vector<AcquisitionWindow> windows{line(4, 0), line(4, 1), line(4, 2)};
  const std::vector<Signal> partial{samples(6, 0.3)}; // the run stopped inside window 1
  const std::string path = dir.file("partial.h5");
  write_ismrmrd({partial, windows, {4, 4, 1}, {100.0, 100.0, 5.0}}, path);
  const Read r = read_back(path);
  ASSERT_EQ(r.acquisitions.size(), 1u);
  EXPECT_TRUE(
      ISMRMRD::Acquisition(r.acquisitions[0]).isFlagSet(ISMRMRD::ISMRMRD_ACQ_LAST_IN_MEASUREMENT));

  AcquisitionWindow long_window;
  long_window.points = 70000;
  long_window.k.assign(70000, Moment{0.0, 0.0, 0.0});
  const std::vector<Signal> long_signal{Signal(70000)};
  try {
    write_ismrmrd({long_signal, {long_window}, {4, 4, 1}, {100.0, 100.0, 5.0}},
                  dir.file("long.h5"));
    FAIL() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), HasSubstr("at most 65535 samples per acquisition window"));
  }
}

// The walk reports what the run would see (a ramp inside the window making it unsteady, the
// gradient amplitude at its start) and where each sample lies in k-space: before any pulse the
// moment from the start, then the moment from the excitation's centre.
TEST(AcquisitionWindows, KSpaceCountsFromTheLastExcitation) {
  SequenceBuilder b;
  b.axis("x", 1, 0, 0).axis("y", 0, 2, 0);
  b.grad("x", 0, 1.0).adc(100, 3, 10);       // x moment 100, 110, 120 from time 0
  b.hard_pulse(200, 0.1, 20, 2);             // centre 210: k restarts there
  b.grad("y", 230, 3.0, 20).adc(300, 2, 10); // y ramp over 230..250 then plateau
  b.grad("y", 305, 0.0);                     // inside the second window: unsteady
  const auto sequence = b.build();
  const auto windows = acquisition_windows(*sequence);
  ASSERT_EQ(windows.size(), 2u);
  // A signal of 3 samples (a run that ended early) is covered by the first window alone.
  EXPECT_EQ(acquisition_windows(*sequence, 3).size(), 1u);
  EXPECT_EQ(acquisition_windows(*sequence, 4).size(), 2u);
  ASSERT_EQ(windows[0].k.size(), 3u);
  for (std::size_t s = 0; s < 3; ++s)
    EXPECT_EQ(windows[0].k[s], (Moment{100.0 + 10.0 * s, 0, 0}));
  EXPECT_TRUE(windows[0].steady);
  EXPECT_EQ(windows[1].time, 300);
  EXPECT_EQ(windows[1].points, 2);
  // x: 1 over 210..300 and 310; y (factor 2): ramp area 30 + plateau 3 x 50, then 3 x 5.
  ASSERT_EQ(windows[1].k.size(), 2u);
  EXPECT_NEAR(windows[1].k[0][0], 90, 1e-9);
  EXPECT_NEAR(windows[1].k[1][0], 100, 1e-9);
  EXPECT_NEAR(windows[1].k[0][1], 2 * 180.0, 1e-9);
  EXPECT_NEAR(windows[1].k[1][1], 2 * 195.0, 1e-9);
  EXPECT_FALSE(windows[1].steady);
  EXPECT_EQ(windows[1].gradient[1], 6.0);
}

} // namespace
} // namespace vortiq::testing
