// The compiled sequence's flat record: a round trip keeps every field bit for bit, and a
// record that is cut short, too long or damaged is refused with a message.
#include "timeline/sequence_bytes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vortiq {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

CompiledSequence every_kind_of_event() {
  CompiledSequence s;
  s.file_name = "seqs/gre #2.py";
  s.name = "gradient echo";
  s.version = "";
  s.author = "Zoë Ä";
  s.license = "MIT";
  s.clock = 12345.678;
  s.system.rasters = {4.0, 2.0, 0.2, 20.0};
  s.system.limits.max_slew = 150.0;
  s.system.declared = true;
  s.fov = std::array<double, 3>{250.0, -0.0, 3.5};
  s.pulseq_source = std::string("[VERSION]\nmajor 1\n\0tail", 23);
  s.gradients = {{"gx", {1, 0, 0}}, {"oblique", {0.6, -0.8, 0}}, {"unused", {0, 0, 1}}};
  s.events.emplace_back(GradEvent{"oblique", -10.0, 0.25, 100.0});
  AlignedVector<std::complex<double>> rf = {{58.7, -0.0}, {std::nan(""), 1e-300}};
  s.events.emplace_back(RFEvent{0.0, rf, 10.0, 2.5});
  s.events.emplace_back(RFEvent{5.0, {}, 1.0, std::nullopt});
  s.events.emplace_back(GradEvent{"gx", 150.0, -std::numeric_limits<double>::infinity(), 0});
  s.events.emplace_back(ADEvent{800.0, 128, 10.0, 0.5, 1.25, -2.5, 1});
  s.events.emplace_back(ADEvent{900.0, -1, 0.0, 1.0, 0.0, 0.0, 0});
  s.labels.resize(2);
  s.labels[0].values[static_cast<std::size_t>(Label::LIN)] = -7;
  s.labels[0].named = 1u << static_cast<unsigned>(Label::LIN);
  s.labels[1].values.back() = 2;
  s.labels[1].named = 0x7fffff;
  s.labels[1].said = {{Label::ONCE, false, 2}, {Label::REP, true, -2147483647}};
  s.events.emplace_back(InfoEvent{950.0, "pe: 1 / 2"});
  s.events.emplace_back(GradEvent{"oblique", 1000.0, 0.0, 0.0});
  s.events.emplace_back(GradEvent{"not in the table", 1001.0, 1.0, 0.0});
  return s;
}

TEST(SequenceBytes, RoundTripKeepsEveryFieldBitForBit) {
  const CompiledSequence a = every_kind_of_event();
  const CompiledSequence b = sequence_from_bytes(sequence_bytes(a));
  EXPECT_EQ(b.file_name, a.file_name);
  EXPECT_EQ(b.name, a.name);
  EXPECT_EQ(b.version, a.version);
  EXPECT_EQ(b.author, a.author);
  EXPECT_EQ(b.license, a.license);
  EXPECT_TRUE(same_bits(b.clock, a.clock));
  EXPECT_TRUE(same_bits(b.system.rasters.gradient, 4.0) && same_bits(b.system.rasters.rf, 2.0) &&
              same_bits(b.system.rasters.adc, 0.2) && same_bits(b.system.rasters.block, 20.0));
  EXPECT_FALSE(b.system.limits.max_gradient);
  EXPECT_EQ(b.system.limits.max_slew, 150.0);
  EXPECT_TRUE(b.system.declared);
  ASSERT_TRUE(b.fov);
  EXPECT_TRUE(same_bits((*b.fov)[1], -0.0) && (*b.fov)[2] == 3.5);
  EXPECT_EQ(b.pulseq_source, a.pulseq_source);
  ASSERT_EQ(b.gradients.size(), a.gradients.size());
  for (const auto &[id, axis] : a.gradients) {
    const GradAxis &got = b.gradient_axis(id);
    EXPECT_TRUE(same_bits(got.gx_factor, axis.gx_factor) &&
                same_bits(got.gy_factor, axis.gy_factor) &&
                same_bits(got.gz_factor, axis.gz_factor))
        << id;
  }
  ASSERT_EQ(b.events.size(), a.events.size());
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(b.events[i].index(), a.events[i].index());
    EXPECT_TRUE(same_bits(event_time(b.events[i]), event_time(a.events[i])));
    if (const auto *g = std::get_if<GradEvent>(&a.events[i])) {
      const auto &h = std::get<GradEvent>(b.events[i]);
      EXPECT_EQ(h.grad_id, g->grad_id);
      EXPECT_TRUE(same_bits(h.value, g->value) && same_bits(h.risetime, g->risetime));
    } else if (const auto *r = std::get_if<RFEvent>(&a.events[i])) {
      const auto &q = std::get<RFEvent>(b.events[i]);
      EXPECT_TRUE(same_bits(q.pitch, r->pitch));
      EXPECT_EQ(q.center, r->center);
      ASSERT_EQ(q.samples.size(), r->samples.size());
      for (std::size_t k = 0; k < r->samples.size(); ++k)
        EXPECT_TRUE(same_bits(q.samples[k].real(), r->samples[k].real()) &&
                    same_bits(q.samples[k].imag(), r->samples[k].imag()));
    } else if (const auto *d = std::get_if<ADEvent>(&a.events[i])) {
      const auto &e = std::get<ADEvent>(b.events[i]);
      EXPECT_EQ(e.points, d->points);
      EXPECT_EQ(e.labels, d->labels);
      EXPECT_TRUE(same_bits(e.pitch, d->pitch) && same_bits(e.factor, d->factor) &&
                  same_bits(e.phase, d->phase) && same_bits(e.frequency, d->frequency));
    } else {
      EXPECT_EQ(std::get<InfoEvent>(b.events[i]).text, std::get<InfoEvent>(a.events[i]).text);
    }
  }
  EXPECT_EQ(b.acquisition_samples(), 128u);
  ASSERT_EQ(b.labels.size(), a.labels.size());
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    EXPECT_EQ(b.labels[i].values, a.labels[i].values);
    EXPECT_EQ(b.labels[i].named, a.labels[i].named);
    ASSERT_EQ(b.labels[i].said.size(), a.labels[i].said.size());
    for (std::size_t k = 0; k < a.labels[i].said.size(); ++k) {
      EXPECT_EQ(b.labels[i].said[k].label, a.labels[i].said[k].label);
      EXPECT_EQ(b.labels[i].said[k].increment, a.labels[i].said[k].increment);
      EXPECT_EQ(b.labels[i].said[k].value, a.labels[i].said[k].value);
    }
  }
}

TEST(SequenceBytes, EmptySequenceRoundTrips) {
  const CompiledSequence b = sequence_from_bytes(sequence_bytes(CompiledSequence{}));
  EXPECT_TRUE(b.events.empty() && b.gradients.empty() && b.name.empty());
  EXPECT_FALSE(b.fov || b.system.declared || b.system.limits.any());
  EXPECT_EQ(b.system.rasters.gradient, 10.0);
}

// Ids are written once: a long timeline of one gradient costs no text per event.
TEST(SequenceBytes, GradientIdsAreWrittenOnce) {
  CompiledSequence s;
  const std::string id(200, 'g');
  s.gradients[id] = {1, 0, 0};
  for (int i = 0; i < 1000; ++i)
    s.events.emplace_back(GradEvent{id, double(i), 1.0, 0.0});
  EXPECT_LT(sequence_bytes(s).size(), 1000 * (1 + 4 * 8) + 2 * 200 + 200);
}

TEST(SequenceBytes, DamagedRecordsAreRefused) {
  const std::string bytes = sequence_bytes(every_kind_of_event());
  for (std::size_t size = 0; size < bytes.size(); ++size)
    ASSERT_THROW(sequence_from_bytes(std::string_view(bytes).substr(0, size)), std::runtime_error)
        << size;
  EXPECT_THAT([&] { sequence_from_bytes(bytes + '\0'); },
              ThrowsMessage<std::runtime_error>(HasSubstr("Damaged compiled sequence")));
  std::string wrong_version = bytes;
  wrong_version[0] ^= 0x7f;
  EXPECT_THAT([&] { sequence_from_bytes(wrong_version); },
              ThrowsMessage<std::runtime_error>(HasSubstr("unknown format version")));
  // A count far beyond the record is refused before anything is allocated for it.
  CompiledSequence one_event;
  one_event.events.emplace_back(InfoEvent{0.0, "x"});
  std::string huge = sequence_bytes(one_event);
  const std::size_t count_at = huge.size() - 8 - (1 + 8 + 8 + 1) - 8; // labels, the event

  std::memset(huge.data() + count_at, 0xff, 8);
  EXPECT_THROW(sequence_from_bytes(huge), std::runtime_error);
  // A window that names a label entry the record does not hold.
  CompiledSequence dangling;
  dangling.events.emplace_back(ADEvent{0.0, 1, 1.0, 1.0, 0.0, 0.0, 3});
  EXPECT_THAT([&] { sequence_from_bytes(sequence_bytes(dangling)); },
              ThrowsMessage<std::runtime_error>(HasSubstr("label entry out of range")));
}

} // namespace
} // namespace vortiq
