// A compiled sequence's waveforms, moments and k-space as numpy arrays. The engine's timeline
// units evaluate them; the package names, converts and draws what it gets.
#include "waveforms.hpp"

#include "common/physical_constants.hpp"
#include "timeline/compiled_sequence.hpp"
#include "timeline/gradient_waveform.hpp"
#include "timeline/kspace.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace vortiq {
namespace {

template <class T> py::array_t<T> array_of(const std::vector<T> &values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// (n, 3) from n moments.
py::array_t<double> moment_array(const std::vector<Moment> &moments) {
  py::array_t<double> out({static_cast<py::ssize_t>(moments.size()), py::ssize_t{3}});
  auto view = out.mutable_unchecked<2>();
  for (std::size_t i = 0; i < moments.size(); ++i)
    for (int a = 0; a < 3; ++a)
      view(static_cast<py::ssize_t>(i), a) = moments[i][a];
  return out;
}

// The gradient of every axis at the corners inside (start, end), each corner time twice (the
// value approaching it, then the value leaving it), and at the edges of a finite range.
py::dict gradient_points(const CompiledSequence &sequence, double start, double end) {
  const std::vector<AxisCorner> corners = axis_corners(sequence);
  std::vector<double> time;
  std::array<std::vector<double>, 3> axes;
  const auto add = [&](double t, const Moment &value) {
    time.push_back(t);
    for (int a = 0; a < 3; ++a)
      axes[a].push_back(value[a]);
  };
  const std::array<Waveform, 3> waveforms = axis_waveforms(corners);
  const auto edge = [&](double t, Side side) {
    Moment value;
    for (int a = 0; a < 3; ++a)
      value[a] = waveforms[a].at(t, side);
    add(t, value);
  };
  if (std::isfinite(start))
    edge(start, Side::right);
  for (const AxisCorner &c : corners)
    if (c.time > start && c.time < end) {
      add(c.time, c.left);
      add(c.time, c.right);
    }
  if (std::isfinite(end))
    edge(end, Side::left);
  return py::dict("time"_a = array_of(time), "gx"_a = array_of(axes[0]), "gy"_a = array_of(axes[1]),
                  "gz"_a = array_of(axes[2]));
}

// Every RF pulse that overlaps [start, end], whole, and every acquisition sample inside it, each
// sample with the index of its pulse or window among the timeline's pulses or windows.
py::dict waveforms(const CompiledSequence &sequence, double start, double end) {
  std::vector<double> rf_time, rf_duration, adc_time;
  std::vector<std::complex<double>> rf;
  std::vector<std::int64_t> rf_pulse, adc_window;
  std::int64_t pulse = 0, window = 0;
  for (const Event &event : sequence.events) {
    if (const auto *e = std::get_if<RFEvent>(&event)) {
      const std::size_t n = e->samples.size();
      const auto sample_start = [&](std::size_t i) {
        return static_cast<double>(i) * e->pitch + e->time;
      };
      if (n > 0 && e->time <= end && sample_start(n - 1) + e->pitch >= start)
        for (std::size_t i = 0; i < n; ++i) {
          rf_time.push_back(sample_start(i));
          rf_duration.push_back(e->pitch);
          rf.push_back(e->samples[i]);
          rf_pulse.push_back(pulse);
        }
      ++pulse;
    } else if (const auto *a = std::get_if<ADEvent>(&event)) {
      for (std::size_t k = 0; k < static_cast<std::size_t>(std::max(a->points, 0)); ++k)
        if (const double t = sample_time(*a, k); t >= start && t <= end) {
          adc_time.push_back(t);
          adc_window.push_back(window);
        }
      ++window;
    }
  }
  py::dict out = gradient_points(sequence, start, end);
  out["rf_time"] = array_of(rf_time);
  out["rf_duration"] = array_of(rf_duration);
  out["rf"] = array_of(rf);
  out["rf_pulse"] = array_of(rf_pulse);
  out["adc_time"] = array_of(adc_time);
  out["adc_window"] = array_of(adc_window);
  return out;
}

py::dict acquisition_windows(const CompiledSequence &sequence) {
  std::vector<double> time, dwell;
  std::vector<std::int64_t> points;
  for (const Event &event : sequence.events)
    if (const auto *a = std::get_if<ADEvent>(&event)) {
      time.push_back(a->time);
      points.push_back(std::max(a->points, 0));
      dwell.push_back(a->pitch);
    }
  return py::dict("time"_a = array_of(time), "points"_a = array_of(points),
                  "dwell"_a = array_of(dwell));
}

// The moments from time 0 to each time.
py::array_t<double> moments(const CompiledSequence &sequence, const std::vector<double> &times) {
  const AxisMoments curve(axis_corners(sequence));
  const Moment origin = curve.at(0.0);
  std::vector<Moment> out(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const Moment m = curve.at(times[i]);
    for (int a = 0; a < 3; ++a)
      out[i][a] = m[a] - origin[a];
  }
  return moment_array(out);
}

} // namespace

void define_waveform_bindings(py::module_ &m) {
  m.attr("GYROMAGNETIC_RATIO_HZ_PER_UT") = gyromagnetic_ratio;
  m.attr("REFOCUSING_FLIP_DEGREES") = refocusing_flip_degrees;
  constexpr double infinity = std::numeric_limits<double>::infinity();
  m.def("waveforms", &waveforms, "sequence"_a, "start"_a = -infinity, "end"_a = infinity);
  m.def("acquisition_windows", &acquisition_windows, "sequence"_a);
  m.def("moments", &moments, "sequence"_a, "times"_a);
  m.def(
      "kspace",
      [](const CompiledSequence &sequence) { return moment_array(kspace_positions(sequence)); },
      "sequence"_a);
}

} // namespace vortiq
