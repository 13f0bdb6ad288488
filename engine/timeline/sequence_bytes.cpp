#include "timeline/sequence_bytes.hpp"

#include "common/byte_stream.hpp"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace vortiq {

namespace {
constexpr const char *record_name = "compiled sequence";
constexpr std::uint32_t format_version = 3;

void write_optional(ByteWriter &w, const std::optional<double> &value) {
  w.number(static_cast<std::uint8_t>(value.has_value()));
  w.number(value.value_or(0.0));
}

std::optional<double> read_optional(ByteReader &r) {
  const auto present = r.number<std::uint8_t>();
  const auto value = r.number<double>();
  if (present > 1)
    throw std::runtime_error("Damaged compiled sequence: an optional value's flag.");
  return present ? std::optional(value) : std::nullopt;
}

void write_system(ByteWriter &w, const CompiledSequence &s) {
  const Rasters &r = s.system.rasters;
  for (double raster : {r.gradient, r.rf, r.adc, r.block})
    w.number(raster);
  write_optional(w, s.system.limits.max_gradient);
  write_optional(w, s.system.limits.max_slew);
  w.number(static_cast<std::uint8_t>(s.system.declared));
  w.number(static_cast<std::uint8_t>(s.fov.has_value()));
  for (double extent : s.fov.value_or(std::array<double, 3>{}))
    w.number(extent);
  w.text(s.pulseq_source);
}

void read_system(ByteReader &r, CompiledSequence &s) {
  Rasters &rasters = s.system.rasters;
  for (double *raster : {&rasters.gradient, &rasters.rf, &rasters.adc, &rasters.block})
    *raster = r.number<double>();
  s.system.limits.max_gradient = read_optional(r);
  s.system.limits.max_slew = read_optional(r);
  s.system.declared = r.number<std::uint8_t>() != 0;
  const bool fov = r.number<std::uint8_t>() != 0;
  std::array<double, 3> extent{};
  for (double &e : extent)
    e = r.number<double>();
  if (fov)
    s.fov = extent;
  s.pulseq_source = r.text();
}

void write_labels(ByteWriter &w, const std::vector<AcquisitionLabels> &labels) {
  w.number<std::uint64_t>(labels.size());
  for (const AcquisitionLabels &l : labels) {
    w.array(l.values.data(), l.values.size());
    w.number(l.named);
    w.number<std::uint64_t>(l.said.size());
    for (const LabelDirective &d : l.said) {
      w.number(static_cast<std::uint8_t>(d.label));
      w.number(static_cast<std::uint8_t>(d.increment));
      w.number(d.value);
    }
  }
}

std::vector<AcquisitionLabels> read_labels(ByteReader &r) {
  const auto damaged = [] {
    throw std::runtime_error("Damaged compiled sequence: a label entry out of range.");
  };
  // Every entry takes at least its two counts and its mask.
  std::vector<AcquisitionLabels> labels(r.count(2 * sizeof(std::uint64_t) + 4));
  for (AcquisitionLabels &l : labels) {
    if (r.count(sizeof(std::int32_t)) != l.values.size())
      damaged();
    r.elements(l.values.data(), l.values.size());
    l.named = r.number<std::uint32_t>();
    l.said.resize(r.count(2 + sizeof(std::int32_t)));
    for (LabelDirective &d : l.said) {
      const auto label = r.number<std::uint8_t>();
      const auto increment = r.number<std::uint8_t>();
      if (label >= label_count || increment > 1)
        damaged();
      d.label = static_cast<Label>(label);
      d.increment = increment == 1;
      d.value = r.number<std::int32_t>();
    }
  }
  return labels;
}
} // namespace

std::string sequence_bytes(const CompiledSequence &sequence) {
  ByteWriter w;
  w.number(format_version);
  for (const std::string *text : {&sequence.file_name, &sequence.name, &sequence.version,
                                  &sequence.author, &sequence.license})
    w.text(*text);
  w.number(sequence.clock);
  write_system(w, sequence);
  w.number<std::uint64_t>(sequence.gradients.size());
  for (const auto &[id, axis] : sequence.gradients) {
    w.text(id);
    w.number(axis.gx_factor);
    w.number(axis.gy_factor);
    w.number(axis.gz_factor);
  }

  // The ids the gradient events use, numbered in order of first use.
  std::map<std::string_view, std::uint32_t, std::less<>> id_index;
  std::vector<std::string_view> ids;
  for (const Event &event : sequence.events)
    if (const auto *g = std::get_if<GradEvent>(&event))
      if (id_index.try_emplace(g->grad_id, static_cast<std::uint32_t>(ids.size())).second)
        ids.push_back(g->grad_id);
  w.number<std::uint64_t>(ids.size());
  for (std::string_view id : ids)
    w.text(id);

  w.number<std::uint64_t>(sequence.events.size());
  for (const Event &event : sequence.events) {
    w.number(static_cast<std::uint8_t>(event.index()));
    std::visit(
        [&](const auto &e) {
          using E = std::decay_t<decltype(e)>;
          w.number(e.time);
          if constexpr (std::is_same_v<E, GradEvent>) {
            w.number(id_index.find(e.grad_id)->second);
            w.number(e.value);
            w.number(e.risetime);
          } else if constexpr (std::is_same_v<E, RFEvent>) {
            w.number(e.pitch);
            w.array(e.samples.data(), e.samples.size());
            write_optional(w, e.center);
          } else if constexpr (std::is_same_v<E, ADEvent>) {
            w.number(e.points);
            w.number(e.pitch);
            w.number(e.factor);
            w.number(e.phase);
            w.number(e.frequency);
            w.number(e.labels);
          } else {
            w.text(e.text);
          }
        },
        event);
  }
  write_labels(w, sequence.labels);
  return w.take();
}

CompiledSequence sequence_from_bytes(std::string_view bytes) {
  ByteReader r(bytes, record_name);
  if (r.number<std::uint32_t>() != format_version)
    throw std::runtime_error("Damaged compiled sequence: unknown format version.");
  CompiledSequence sequence;
  for (std::string *text : {&sequence.file_name, &sequence.name, &sequence.version,
                            &sequence.author, &sequence.license})
    *text = r.text();
  sequence.clock = r.number<double>();
  read_system(r, sequence);
  // Every table entry takes at least its id's length field: a bound for damaged counts.
  const std::size_t gradients = r.count(sizeof(std::uint64_t));
  for (std::size_t i = 0; i < gradients; ++i) {
    std::string id = r.text();
    GradAxis axis;
    axis.gx_factor = r.number<double>();
    axis.gy_factor = r.number<double>();
    axis.gz_factor = r.number<double>();
    sequence.gradients.insert_or_assign(std::move(id), axis);
  }
  std::vector<std::string> ids(r.count(sizeof(std::uint64_t)));
  for (std::string &id : ids)
    id = r.text();

  const std::size_t events = r.count(1 + sizeof(double)); // kind and time at least
  sequence.events.reserve(events);
  for (std::size_t i = 0; i < events; ++i) {
    const auto kind = r.number<std::uint8_t>();
    const auto time = r.number<double>();
    switch (kind) {
    case 0: {
      GradEvent e;
      e.time = time;
      const auto index = r.number<std::uint32_t>();
      if (index >= ids.size())
        throw std::runtime_error("Damaged compiled sequence: gradient id index out of range.");
      e.grad_id = ids[index];
      e.value = r.number<double>();
      e.risetime = r.number<double>();
      sequence.events.emplace_back(std::move(e));
      break;
    }
    case 1: {
      RFEvent e;
      e.time = time;
      e.pitch = r.number<double>();
      e.samples.resize(r.count(sizeof(std::complex<double>)));
      r.elements(e.samples.data(), e.samples.size());
      e.center = read_optional(r);
      sequence.events.emplace_back(std::move(e));
      break;
    }
    case 2: {
      ADEvent e;
      e.time = time;
      e.points = r.number<std::int32_t>();
      e.pitch = r.number<double>();
      e.factor = r.number<double>();
      e.phase = r.number<double>();
      e.frequency = r.number<double>();
      e.labels = r.number<std::uint32_t>();
      sequence.events.emplace_back(e);
      break;
    }
    case 3: {
      InfoEvent e;
      e.time = time;
      e.text = r.text();
      sequence.events.emplace_back(std::move(e));
      break;
    }
    default:
      throw std::runtime_error("Damaged compiled sequence: unknown event kind " +
                               std::to_string(kind) + ".");
    }
  }
  sequence.labels = read_labels(r);
  for (const Event &event : sequence.events)
    if (const auto *ad = std::get_if<ADEvent>(&event);
        ad != nullptr && ad->labels != ADEvent::no_labels && ad->labels >= sequence.labels.size())
      throw std::runtime_error("Damaged compiled sequence: a window's label entry out of range.");
  r.finish();
  return sequence;
}

} // namespace vortiq
