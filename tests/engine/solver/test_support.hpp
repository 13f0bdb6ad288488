#pragma once
// Helpers shared by the solver tests: compiled timelines built directly in C++, in-memory
// isochromat sets, raw map files in a fresh temporary directory.

#include "common/physical_constants.hpp"
#include "phantom/isochromat_set.hpp"
#include "timeline/compiled_sequence.hpp"

#include <complex>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vortiq::testing {

// Radians per microsecond per microtesla of RF amplitude (the transmit gain of gain 1).
constexpr double rf_rate = 2e-6 * pi * gyromagnetic_ratio;

// A timeline as the sequence compiler leaves it: events sorted by the timeline's own order.
class SequenceBuilder {
public:
  SequenceBuilder &axis(const std::string &id, double gx, double gy, double gz);
  SequenceBuilder &grad(const std::string &id, double time, double value, double risetime = 0);
  SequenceBuilder &rf(double time, std::vector<std::complex<double>> samples, double pitch);
  // A rectangular pulse of `samples` samples over `duration` us turning M by `angle` radians
  // (for transmit gain 1) about the axis at `phase` in the transverse plane.
  SequenceBuilder &hard_pulse(double time, double angle, double duration, int samples,
                              double phase = 0);
  SequenceBuilder &adc(double time, int points, double pitch, double phase = 0,
                       double frequency = 0, double factor = 1);
  SequenceBuilder &info(double time, const std::string &text);
  std::shared_ptr<const CompiledSequence> build() const;

private:
  CompiledSequence impl_;
};

// An isochromat set of `count` points (padded with fillers to a multiple of 256), each point's
// values set by fill(index, set) on arrays already sized; one receive channel of gain 1 and
// phase 0 per entry of `channels`, unless fill changes them.
IsochromatSet make_isochromats(std::size_t count, std::size_t channels,
                               const std::function<void(std::size_t, IsochromatSet &)> &fill);

// Isochromats spread over the field of view (phase per unit moment for a 256 mm FOV), with
// off-resonance, relaxation and, for two channels, different receive gains and phases.
IsochromatSet spread_isochromats(std::size_t count, std::size_t channels, unsigned seed);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

void write_floats(const std::string &path, const std::vector<float> &values);

// A phantom over `dim` whose pd, t1 and t2 files hold the given values (t1 and t2 constant
// 1000 and 100 ms unless given), in its own temporary directory.
struct MapPhantom {
  TempDir dir;
  Phantom phantom;
  MapPhantom(Int3 dim, const std::vector<float> &pd, std::vector<float> t1 = {},
             std::vector<float> t2 = {});
  void set(MapFile &map, const std::string &name, const std::vector<float> &values);
};
std::vector<char> read_bytes(const std::string &path);

} // namespace vortiq::testing

namespace vortiq::testing {

// A 2D Cartesian gradient echo on gradient ids "x" (read) and "y" (phase): per line a hard
// excitation, phase encoding and read prephasing with ramps, then a read-out of `columns`
// samples. With adc_on_ramps the window starts halfway up the read ramp and ends halfway down,
// so the first and last samples see ramps (arbitrary-gradient windows); otherwise it covers
// the plateau only and the k-space grid is exactly Cartesian with spacing 1/FOV.
struct GradientEcho {
  int lines = 16, columns = 16;
  double fov_mm = 256; // field of view along x and y
  double flip = 3.141592653589793 / 2;
  double tr = 10000; // us
  double dwell = 10; // us
  double ramp = 100; // us
  int rf_samples = 16;
  double rf_duration = 160;
  bool adc_on_ramps = false;
};
void add_gradient_echo(SequenceBuilder &b, const GradientEcho &g);
// k-space spacing for a field of view: the moment (mT/m x us) that winds the phase once over it.
double cartesian_step(double fov_mm);

} // namespace vortiq::testing
