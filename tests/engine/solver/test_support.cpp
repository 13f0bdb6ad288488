#include "test_support.hpp"

#include "timeline/timeline_sort.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vortiq::testing {

SequenceBuilder &SequenceBuilder::axis(const std::string &id, double gx, double gy, double gz) {
  impl_.gradients[id] = GradAxis{gx, gy, gz};
  return *this;
}

SequenceBuilder &SequenceBuilder::grad(const std::string &id, double time, double value,
                                       double risetime) {
  impl_.events.emplace_back(GradEvent{id, time, value, risetime});
  return *this;
}

SequenceBuilder &SequenceBuilder::rf(double time, std::vector<std::complex<double>> samples,
                                     double pitch) {
  RFEvent e;
  e.time = time;
  e.samples.assign(samples.begin(), samples.end());
  e.pitch = pitch;
  impl_.events.emplace_back(std::move(e));
  return *this;
}

SequenceBuilder &SequenceBuilder::hard_pulse(double time, double angle, double duration,
                                             int samples, double phase) {
  const double amplitude = angle / (rf_rate * duration);
  return rf(time, std::vector<std::complex<double>>(samples, std::polar(amplitude, phase)),
            duration / samples);
}

SequenceBuilder &SequenceBuilder::adc(double time, int points, double pitch, double phase,
                                      double frequency, double factor) {
  impl_.events.emplace_back(ADEvent{time, points, pitch, factor, phase, frequency});
  return *this;
}

SequenceBuilder &SequenceBuilder::info(double time, const std::string &text) {
  impl_.events.emplace_back(InfoEvent{time, text});
  return *this;
}

std::shared_ptr<const CompiledSequence> SequenceBuilder::build() const {
  auto impl = std::make_shared<CompiledSequence>();
  impl->name = "test";
  impl->gradients = impl_.gradients;
  impl->events = impl_.events;
  sort_timeline(impl->events);
  return impl;
}

IsochromatSet make_isochromats(std::size_t count, std::size_t channels,
                               const std::function<void(std::size_t, IsochromatSet &)> &fill) {
  const std::size_t padded = (count + 255) / 256 * 256;
  IsochromatSet s;
  s.m0.assign(padded, 0.0f);
  s.t1_rate.assign(padded, -1.0f);
  s.t2_rate.assign(padded, -1.0f);
  for (FloatArray *a : {&s.b0, &s.gx, &s.gy, &s.gz, &s.b1_plus_phase, &s.b1_plus_gain})
    a->assign(padded, 0.0f);
  s.b1_minus.resize(channels);
  for (ReceiveChannel &c : s.b1_minus) {
    c.phase.assign(padded, 0.0f);
    c.gain.assign(padded, 0.0f);
  }
  for (std::size_t i = 0; i < count; ++i) {
    s.m0[i] = 1.0f;
    s.t1_rate[i] = -1e-6f; // T1 1000 ms
    s.t2_rate[i] = -1e-5f; // T2 100 ms
    s.b1_plus_gain[i] = static_cast<float>(rf_rate);
    for (ReceiveChannel &c : s.b1_minus)
      c.gain[i] = 1.0f;
    fill(i, s);
  }
  s.mx.assign(padded, 0.0f);
  s.my.assign(padded, 0.0f);
  s.mz = s.m0;
  return s;
}

IsochromatSet spread_isochromats(std::size_t count, std::size_t channels, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> position(-0.5f, 0.5f), hz(-150, 150), t1(300, 2000),
      t2(20, 200), gain(0.2f, 1.5f), phase(-3.1f, 3.1f), density(0.2f, 1.0f);
  const double per_moment = 256 * 2e-6 * pi * gyromagnetic_ratio;
  return make_isochromats(count, channels, [&](std::size_t i, IsochromatSet &s) {
    s.m0[i] = density(rng);
    s.gx[i] = static_cast<float>(position(rng) * per_moment);
    s.gy[i] = static_cast<float>(position(rng) * per_moment);
    s.b0[i] = static_cast<float>(2 * pi * hz(rng) * 1e-6);
    s.t1_rate[i] = -0.001f / t1(rng);
    s.t2_rate[i] = -0.001f / t2(rng);
    for (std::size_t c = 1; c < channels; ++c) {
      s.b1_minus[c].gain[i] = gain(rng);
      s.b1_minus[c].phase[i] = phase(rng);
    }
  });
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vortiq-solver-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_floats(const std::string &path, const std::vector<float> &values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

MapPhantom::MapPhantom(Int3 dim, const std::vector<float> &pd, std::vector<float> t1,
                       std::vector<float> t2) {
  phantom.dim = dim;
  if (t1.empty())
    t1.assign(pd.size(), 1000.0f);
  if (t2.empty())
    t2.assign(pd.size(), 100.0f);
  set(phantom.pd, "pd", pd);
  set(phantom.t1, "t1", t1);
  set(phantom.t2, "t2", t2);
}

void MapPhantom::set(MapFile &map, const std::string &name, const std::vector<float> &values) {
  map.fileName = dir.file(name + ".raw");
  write_floats(map.fileName, values);
}

std::vector<char> read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace vortiq::testing

namespace vortiq::testing {

double cartesian_step(double fov_mm) { return 1.0 / (fov_mm * 1e-6 * gyromagnetic_ratio); }

void add_gradient_echo(SequenceBuilder &b, const GradientEcho &g) {
  b.axis("x", 1, 0, 0).axis("y", 0, 1, 0);
  const double dk = cartesian_step(g.fov_mm);
  const double read = dk / g.dwell; // read amplitude
  const double encode_plateau = 200;
  for (int line = 0; line < g.lines; ++line) {
    const double t0 = line * g.tr;
    b.hard_pulse(t0, g.flip, g.rf_duration, g.rf_samples);
    const double te = t0 + g.rf_duration + 50;
    // Phase encoding: a trapezoid of area (line - lines/2) * dk.
    const double pe = (line - g.lines / 2) * dk / (encode_plateau + g.ramp);
    b.grad("y", te, pe, g.ramp).grad("y", te + g.ramp + encode_plateau, 0, g.ramp);
    // Read-out: ramp up at tr0, window from the end of the ramp (or halfway up it).
    const double tr0 = te + 2 * g.ramp + encode_plateau + 20;
    const double adc = g.adc_on_ramps ? tr0 + g.ramp / 2 : tr0 + g.ramp;
    const double rise_area = g.adc_on_ramps ? read * g.ramp / 8 : read * g.ramp / 2;
    const double centre = (g.columns / 2) * dk;
    const double pre_area = -(centre + rise_area);
    b.grad("x", te, pre_area / (encode_plateau + g.ramp), g.ramp)
        .grad("x", te + g.ramp + encode_plateau, 0, g.ramp);
    b.grad("x", tr0, read, g.ramp);
    const double window = g.columns * g.dwell;
    b.adc(adc, g.columns, g.dwell);
    b.grad("x", adc + window - (g.adc_on_ramps ? g.ramp / 2 : 0), 0, g.ramp);
  }
}

} // namespace vortiq::testing
