#pragma once
// The order in which the solver plays a compiled timeline.

#include "timeline/compiled_sequence.hpp"

#include <vector>

namespace vortiq {

// Rank of an event among events at the same time: progress line 0, gradient set-point 1,
// RF pulse 2, acquisition 3.
int kind_rank(const Event &event);

// Sorts ascending by (time, kind rank); events with equal keys keep the order in which they were
// appended (a stable order). Works on compact (time, rank, index) keys and then permutes the
// events in place, so no second copy of the timeline is made. Throws "An event lies at a time
// that is not a finite number (<t> us)" for such an event, which has no place in the order; the
// caller says where the time came from.
void sort_timeline(std::vector<Event> &events);

} // namespace vortiq
