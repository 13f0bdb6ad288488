// Labels: the names, the order in which a block's directives act, the faults of single
// directives, and the windows' entries following the sort.
#include "timeline/compiled_sequence.hpp"
#include "timeline/timeline_sort.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vortiq {
namespace {

using ::testing::ThrowsMessage;

TEST(Labels, NamesRoundTripAndCountersComeBeforeFlags) {
  for (std::size_t i = 0; i < label_count; ++i) {
    const auto label = static_cast<Label>(i);
    EXPECT_EQ(label_named(label_name(label)), label);
  }
  EXPECT_EQ(label_named("NOSLC"), Label::NOSCL);
  EXPECT_EQ(label_named("lin"), std::nullopt);
  EXPECT_EQ(label_named(""), std::nullopt);
  EXPECT_FALSE(is_flag(Label::TRID));
  EXPECT_TRUE(is_flag(Label::NAV));
  EXPECT_TRUE(is_flag(Label::ONCE));
  EXPECT_EQ(label_names().substr(0, 13), "LIN, PAR, SLC");
}

LabelDirective set(Label l, std::int32_t v) { return {l, false, v}; }
LabelDirective inc(Label l, std::int32_t v) { return {l, true, v}; }

TEST(Labels, EachBlockSetsBeforeItIncrements) {
  struct Case {
    const char *what;
    std::vector<std::vector<LabelDirective>> blocks;
    Label label;
    std::int32_t value;
  };
  const std::vector<Case> cases = {
      {"nothing said", {}, Label::LIN, 0},
      {"set", {{set(Label::LIN, 7)}}, Label::LIN, 7},
      {"increment listed first", {{inc(Label::LIN, 1), set(Label::LIN, 7)}}, Label::LIN, 8},
      {"two increments", {{inc(Label::SLC, 2), inc(Label::SLC, 3)}}, Label::SLC, 5},
      {"the last set wins", {{set(Label::REP, 1), set(Label::REP, 4)}}, Label::REP, 4},
      {"state carries over", {{set(Label::ECO, 2)}, {inc(Label::ECO, -5)}}, Label::ECO, -3},
      {"flags", {{set(Label::REV, 1)}, {set(Label::NAV, 1)}}, Label::REV, 1},
      {"ONCE takes 2", {{set(Label::ONCE, 2)}}, Label::ONCE, 2},
      {"to the edge", {{set(Label::PAR, 2147483646), inc(Label::PAR, 1)}}, Label::PAR, 2147483647},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LabelCounter counter;
    for (const auto &block : c.blocks)
      counter.apply(block);
    const AcquisitionLabels state = counter.window({});
    EXPECT_EQ(state.value(c.label), c.value);
    EXPECT_EQ(state.was_named(c.label), !c.blocks.empty());
  }
}

TEST(Labels, FaultsLeaveTheStateAsItWas) {
  struct Case {
    LabelDirective directive;
    const char *message;
  };
  const std::vector<Case> cases = {
      {inc(Label::NAV, 1), "the flag NAV cannot be incremented, only set"},
      {set(Label::NOISE, -1), "the flag NOISE is set to -1: flags take 0 or 1"},
      {inc(Label::LIN, 2147483647), "the counter LIN leaves the 32-bit range (2147483649)"},
  };
  for (const Case &c : cases) {
    LabelCounter counter;
    counter.apply(std::vector{set(Label::LIN, 2)});
    const std::vector<LabelDirective> block{set(Label::SLC, 4), c.directive};
    EXPECT_THAT([&] { counter.apply(block); },
                ThrowsMessage<std::runtime_error>(::testing::StrEq(c.message)));
    const AcquisitionLabels state = counter.window({});
    EXPECT_EQ(state.value(Label::SLC), 0) << c.message;
    EXPECT_EQ(state.value(Label::LIN), 2) << c.message;
  }
}

TEST(Labels, WindowEntriesFollowTheSortedTimeline) {
  CompiledSequence s;
  s.events.emplace_back(ADEvent{300.0, 1, 1.0, 1.0, 0.0, 0.0, 0});
  s.events.emplace_back(ADEvent{100.0, 1, 1.0, 1.0, 0.0, 0.0, 1});
  s.events.emplace_back(InfoEvent{50.0, "x"});
  s.events.emplace_back(ADEvent{200.0, 1, 1.0, 1.0, 0.0, 0.0, 1}); // shares entry 1
  s.labels.resize(2);
  s.labels[0].values[0] = 30;
  s.labels[1].values[0] = 10;
  sort_timeline(s.events);
  order_window_labels(s);
  ASSERT_EQ(s.labels.size(), 3u);
  std::vector<std::int32_t> lines;
  for (std::size_t k = 0; k < 3; ++k)
    lines.push_back(s.label_state(k).value(Label::LIN));
  EXPECT_EQ(lines, (std::vector<std::int32_t>{10, 10, 30}));
  EXPECT_EQ(s.labels_of(std::get<ADEvent>(s.events[3])).value(Label::LIN), 30);
  EXPECT_EQ(s.label_state(3).value(Label::LIN), 0); // beyond the windows: nothing

  CompiledSequence unlabelled;
  unlabelled.events.emplace_back(ADEvent{0.0, 1, 1.0, 1.0, 0.0, 0.0});
  order_window_labels(unlabelled);
  EXPECT_TRUE(unlabelled.labels.empty());
  EXPECT_FALSE(unlabelled.labels_of(std::get<ADEvent>(unlabelled.events[0])).named);
}

} // namespace
} // namespace vortiq
