#include "pulseq/file_events.hpp"

#include "common/physical_constants.hpp"

#include <cmath>
#include <stdexcept>

namespace vortiq::pulseq {
namespace {

// Hz/m per mT/m.
constexpr double hz_per_m_per_mt_per_m = gyromagnetic_ratio_hz_per_mt;
// Event ends may exceed the block by rounding of the decimal times, never by more.
constexpr double time_tolerance = 1e-6; // us

} // namespace

void EventMaker::fail(const Origin &origin, const std::string &what) const {
  throw std::runtime_error(error_text(file_.path, origin, what));
}

const Shape &EventMaker::shape(std::int32_t id, const Origin &user, const char *role) const {
  const auto it = file_.shapes.find(id);
  if (it == file_.shapes.end())
    fail(user, std::string(role) + " shape " + std::to_string(id) + " is not defined in [SHAPES]");
  return it->second;
}

std::vector<Point> EventMaker::gradient_points(const Gradient &g, double t0) const {
  const double amplitude = g.amplitude / hz_per_m_per_mt_per_m;
  const double s = t0 + g.delay;
  if (g.trapezoid)
    return {{s, 0.0},
            {s + g.rise, amplitude},
            {s + g.rise + g.flat, amplitude},
            {s + g.rise + g.flat + g.fall, 0.0}};
  const std::vector<double> &w = shape(g.shape, g.origin, "gradient").samples;
  if (w.empty())
    fail(g.origin, "the gradient shape has no samples");
  const double dt = rasters_.gradient;
  std::vector<Point> points;
  if (g.time_shape > 0) {
    const Shape &times = shape(g.time_shape, g.origin, "time");
    if (times.samples.size() != w.size())
      fail(g.origin, "the time shape and the gradient shape differ in length");
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (i > 0 && !(times.samples[i] >= times.samples[i - 1]))
        fail(times.origin, "the time shape is not ascending");
      points.push_back({s + times.samples[i] * dt, amplitude * w[i]});
    }
    if (!(times.samples[0] >= 0))
      fail(times.origin, "the time shape starts before its event");
    return points;
  }
  // Default raster: sample i at the centre of raster interval i; -1 (oversampled): at every
  // half raster, the nominal samples at the centres and the extra ones at the edges between.
  const double step = g.time_shape == -1 ? dt / 2 : dt;
  const double offset = dt / 2;
  const double end = g.time_shape == -1 ? static_cast<double>(w.size() + 1) * dt / 2
                                        : static_cast<double>(w.size()) * dt;
  // Before 1.5 the file gives no edge values: the first and last samples are held over their
  // half interval, which keeps the area at the nominal sum of samples times the raster.
  const double first = g.first ? *g.first / hz_per_m_per_mt_per_m : amplitude * w.front();
  const double last = g.last ? *g.last / hz_per_m_per_mt_per_m : amplitude * w.back();
  points.push_back({s, first});
  for (std::size_t i = 0; i < w.size(); ++i)
    points.push_back({s + offset + static_cast<double>(i) * step, amplitude * w[i]});
  points.push_back({s + end, last});
  return points;
}

RFEvent EventMaker::rf_event(const RF &rf, double t0, double longest, const Block &block,
                             double &end) const {
  const std::vector<double> &mag = shape(rf.magnitude_shape, rf.origin, "magnitude").samples;
  std::vector<double> phase(mag.size(), 0.0);
  if (rf.phase_shape != 0) {
    phase = shape(rf.phase_shape, rf.origin, "phase").samples;
    if (phase.size() != mag.size())
      fail(rf.origin, "the magnitude and phase shapes differ in length");
  }
  const double amplitude = rf.amplitude / gyromagnetic_ratio;                     // uT
  const double frequency = (rf.frequency + rf.frequency_ppm * system_mhz_) / 1e3; // kHz
  const double phase_offset = rf.phase + rf.phase_ppm * system_mhz_;
  const double dt = rasters_.rf;
  // The file's phase shapes are in turns.
  const auto waveform = [&](std::size_t i) { return std::polar(1.0, 2 * pi * phase[i]) * mag[i]; };
  RFEvent e;
  e.pitch = dt;
  std::vector<std::complex<double>> values; // unmodulated, and the centre time of each
  std::vector<double> centres;              // in rasters from the shape start
  double first_time = 0;
  if (rf.time_shape == 0) {
    for (std::size_t i = 0; i < mag.size(); ++i) {
      values.push_back(waveform(i));
      centres.push_back(static_cast<double>(i) + 0.5);
    }
  } else {
    // A time shape gives the waveform at arbitrary raster times, linear between them; it is
    // resampled at the centre of every RF raster interval it spans.
    const std::vector<double> &t = shape(rf.time_shape, rf.origin, "time").samples;
    if (t.size() != mag.size() || t.empty())
      fail(rf.origin, "the time shape and the magnitude shape differ in length");
    for (std::size_t i = 1; i < t.size(); ++i)
      if (!(t[i] >= t[i - 1]))
        fail(rf.origin, "the RF time shape is not ascending");
    const double span = t.back() - t.front();
    const double intervals = std::round(span);
    if (!(t.front() >= 0) || std::abs(span - intervals) > 1e-6)
      fail(rf.origin, "the RF time shape does not span whole RF raster intervals");
    if (rf.delay + t.back() * dt > longest + time_tolerance)
      fail(block.origin,
           "the RF pulse of block " + std::to_string(block.id) + " lasts longer than the block");
    first_time = t.front();
    std::size_t j = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(intervals); ++k) {
      const double tau = first_time + static_cast<double>(k) + 0.5;
      while (j + 2 < t.size() && t[j + 1] < tau)
        ++j;
      const double width = t[j + 1] - t[j];
      const double a = width > 0 ? (tau - t[j]) / width : 0.0;
      values.push_back(waveform(j) * (1 - a) + waveform(j + 1) * a);
      centres.push_back(tau);
    }
  }
  e.time = t0 + rf.delay + first_time * dt;
  e.samples.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double angle = phase_offset + radians_per_khz_us * frequency * centres[i] * dt;
    e.samples[i] = values[i] * std::polar(amplitude, angle);
  }
  // The file's centre counts from the shape's start, the event's from its first sample.
  if (rf.center)
    e.center = *rf.center - first_time * dt;
  end = e.time - t0 + static_cast<double>(values.size()) * dt;
  return e;
}

// The receiver demodulates: a spin precessing at the ADC's frequency offset gives a constant
// phase. The engine's receiver multiplies by exp(i (2 pi f t - phase)) while its spins advance
// their phase at +2 pi times their off-resonance, so the offset enters negated; the phase
// accrued from the start of the window to the first sample's centre goes into the phase.
std::vector<ADEvent> EventMaker::adc_windows(const ADC &adc, double t0, std::uint32_t labels,
                                             double &end) const {
  const double frequency = (adc.frequency + adc.frequency_ppm * system_mhz_) / 1e3; // kHz
  const double phase = adc.phase + adc.phase_ppm * system_mhz_;
  const double dwell = adc.dwell / 1e3; // us
  const double first = t0 + adc.delay + 0.5 * dwell;
  end = adc.delay + static_cast<double>(adc.samples) * dwell;
  const auto phase_at = [&](double k) {
    return phase + radians_per_khz_us * frequency * (k + 0.5) * dwell;
  };
  if (adc.phase_shape == 0)
    return {ADEvent{first, static_cast<std::int32_t>(adc.samples), dwell, 1.0, phase_at(0),
                    -frequency, labels}};
  // A per-sample phase (radians) takes one single-sample window per sample.
  const std::vector<double> &modulation = shape(adc.phase_shape, adc.origin, "phase").samples;
  if (modulation.size() != static_cast<std::size_t>(adc.samples))
    fail(adc.origin, "the phase shape's length differs from the number of samples");
  std::vector<ADEvent> windows;
  windows.reserve(modulation.size());
  for (std::size_t k = 0; k < modulation.size(); ++k) {
    const double kd = static_cast<double>(k);
    windows.push_back(
        ADEvent{first + kd * dwell, 1, dwell, 1.0, phase_at(kd) + modulation[k], 0.0, labels});
  }
  return windows;
}

} // namespace vortiq::pulseq
