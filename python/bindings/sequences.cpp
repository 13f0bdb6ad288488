// The package's sequences: recorded with `tamsel` in this very runtime, read from Pulseq files,
// and their timelines as numpy columns.
#include "bindings.hpp"

#include "pulseq/pulseq_sequence.hpp"
#include "scripting/compiler.hpp"
#include "scripting/module.hpp"
#include "timeline/compiled_sequence.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortiq::bindings {
namespace {

using namespace pybind11::literals;

// The sequence the last `with tamsel.Sequence(...)` statement of this runtime handed over.
tamsel::CompletedSequence &recorded() {
  static tamsel::CompletedSequence holder;
  return holder;
}

void receive_sequence(const tamsel::Sequence &sequence) { recorded().receive(sequence); }

std::shared_ptr<const CompiledSequence> compile_recorded(const std::string &file_name) {
  if (recorded().received == 0)
    throw std::runtime_error("No sequence has been recorded: record one in a with statement on "
                             "tamsel.Sequence first.");
  auto sequence = std::make_shared<CompiledSequence>();
  sequence->file_name = file_name;
  compile_sequence(recorded().sequence, *sequence);
  return sequence;
}

template <class T> py::array_t<T> array_of(const std::vector<T> &values) {
  py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// The timeline as flat numpy columns, one table per event kind, in timeline order; the package
// draws and integrates it in Python.
py::dict timeline_columns(const CompiledSequence &sequence) {
  std::vector<std::string> grad_ids;
  std::vector<double> grad_time, grad_value, grad_risetime;
  std::vector<double> rf_time, rf_pitch;
  std::vector<std::int64_t> rf_count;
  std::vector<std::complex<double>> rf_samples;
  std::vector<double> ad_time, ad_pitch, ad_factor, ad_phase, ad_frequency;
  std::vector<std::int64_t> ad_points;
  for (const Event &event : sequence.events) {
    if (const auto *g = std::get_if<GradEvent>(&event)) {
      grad_ids.push_back(g->grad_id);
      grad_time.push_back(g->time);
      grad_value.push_back(g->value);
      grad_risetime.push_back(g->risetime);
    } else if (const auto *rf = std::get_if<RFEvent>(&event)) {
      rf_time.push_back(rf->time);
      rf_pitch.push_back(rf->pitch);
      rf_count.push_back(static_cast<std::int64_t>(rf->samples.size()));
      rf_samples.insert(rf_samples.end(), rf->samples.begin(), rf->samples.end());
    } else if (const auto *ad = std::get_if<ADEvent>(&event)) {
      ad_time.push_back(ad->time);
      ad_points.push_back(ad->points);
      ad_pitch.push_back(ad->pitch);
      ad_factor.push_back(ad->factor);
      ad_phase.push_back(ad->phase);
      ad_frequency.push_back(ad->frequency);
    }
  }
  py::dict axes;
  for (const auto &[id, axis] : sequence.gradients)
    axes[py::str(id)] = py::make_tuple(axis.gx_factor, axis.gy_factor, axis.gz_factor);
  return py::dict("grad_id"_a = grad_ids, "grad_time"_a = array_of(grad_time),
                  "grad_value"_a = array_of(grad_value),
                  "grad_risetime"_a = array_of(grad_risetime), "gradients"_a = axes,
                  "rf_time"_a = array_of(rf_time), "rf_pitch"_a = array_of(rf_pitch),
                  "rf_count"_a = array_of(rf_count), "rf_samples"_a = array_of(rf_samples),
                  "ad_time"_a = array_of(ad_time), "ad_points"_a = array_of(ad_points),
                  "ad_pitch"_a = array_of(ad_pitch), "ad_factor"_a = array_of(ad_factor),
                  "ad_phase"_a = array_of(ad_phase), "ad_frequency"_a = array_of(ad_frequency));
}

} // namespace

void define_sequences(py::module_ &m) {
  py::module_ tamsel = m.def_submodule("tamsel");
  tamsel::define_module(tamsel, &receive_sequence);

  py::class_<CompiledSequence, std::shared_ptr<CompiledSequence>>(m, "CompiledSequence")
      .def_readonly("file_name", &CompiledSequence::file_name)
      .def_readonly("name", &CompiledSequence::name)
      .def_readonly("version", &CompiledSequence::version)
      .def_readonly("author", &CompiledSequence::author)
      .def_readonly("license", &CompiledSequence::license)
      .def_readonly("clock", &CompiledSequence::clock)
      .def_property_readonly("acquisition_samples", &CompiledSequence::acquisition_samples)
      .def_property_readonly("event_count",
                             [](const CompiledSequence &s) { return s.events.size(); })
      .def("timeline", &timeline_columns);

  m.def(
      "compile_recorded",
      [](const std::string &file_name) {
        return std::const_pointer_cast<CompiledSequence>(compile_recorded(file_name));
      },
      "file_name"_a);

  m.def(
      "compile_pulseq",
      [](const std::string &path) {
        return std::make_shared<CompiledSequence>(compile_pulseq_sequence(path));
      },
      "path"_a);
  m.def("recorded_count", [] { return recorded().received; });
}

} // namespace vortiq::bindings
