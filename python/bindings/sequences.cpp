// The package's sequences: recorded with `tamsel` in this very runtime, read from Pulseq files,
// with their waveforms (waveforms.cpp).
#include "bindings.hpp"
#include "waveforms.hpp"

#include "pulseq/pulseq_sequence.hpp"
#include "scripting/compiler.hpp"
#include "scripting/module.hpp"
#include "timeline/compiled_sequence.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <stdexcept>
#include <string>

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

// Every label some window names, as its value at each window in timeline order.
py::dict window_labels(const CompiledSequence &sequence) {
  std::uint32_t named = 0;
  for (const AcquisitionLabels &l : sequence.labels)
    named |= l.named;
  py::dict labels;
  for (std::size_t i = 0; i < label_count; ++i) {
    if (((named >> i) & 1u) == 0)
      continue;
    py::array_t<std::int32_t> values(static_cast<py::ssize_t>(sequence.labels.size()));
    auto out = values.mutable_unchecked<1>();
    for (std::size_t k = 0; k < sequence.labels.size(); ++k)
      out(static_cast<py::ssize_t>(k)) = sequence.labels[k].values[i];
    labels[py::str(std::string(label_name(static_cast<Label>(i))))] = values;
  }
  return labels;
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
      .def_readonly("field_tesla", &CompiledSequence::field_tesla)
      .def_property_readonly("acquisition_samples", &CompiledSequence::acquisition_samples)
      .def_property_readonly("event_count",
                             [](const CompiledSequence &s) { return s.events.size(); });
  define_waveform_bindings(m);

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
  m.def("window_labels", &window_labels, "sequence"_a);
}

} // namespace vortiq::bindings
