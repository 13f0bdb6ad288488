#include "timeline/timeline_sort.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace vortiq {
namespace {

// Rank in the top two bits, position in the timeline below: comparing `order` after `time`
// gives the kind rank first and then the appending order.
struct SortKey {
  double time;
  std::uint64_t order;

  static constexpr int rank_shift = 62;
  static constexpr std::uint64_t index_mask = (std::uint64_t{1} << rank_shift) - 1;

  std::size_t index() const { return static_cast<std::size_t>(order & index_mask); }
  void set_index(std::size_t i) { order = (order & ~index_mask) | i; }
  bool operator<(const SortKey &other) const {
    return time < other.time || (time == other.time && order < other.order);
  }
};

[[noreturn]] void reject_time(double time) {
  std::ostringstream text;
  text << "An event lies at a time that is not a finite number (" << time << " us)";
  throw std::runtime_error(text.str());
}

std::vector<SortKey> make_keys(const std::vector<Event> &events) {
  std::vector<SortKey> keys;
  keys.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const double time = event_time(events[i]);
    if (!std::isfinite(time))
      reject_time(time);
    const auto rank = static_cast<std::uint64_t>(kind_rank(events[i]));
    keys.push_back({time, (rank << SortKey::rank_shift) | i});
  }
  return keys;
}

// Moves events[keys[i].index()] to position i for every i, following each cycle of the
// permutation once; a visited key is marked by pointing it at its own position.
void permute_in_place(std::vector<Event> &events, std::vector<SortKey> &keys) {
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index() == start)
      continue;
    Event carried = std::move(events[start]);
    std::size_t hole = start;
    for (;;) {
      const std::size_t source = keys[hole].index();
      keys[hole].set_index(hole);
      if (source == start) {
        events[hole] = std::move(carried);
        break;
      }
      events[hole] = std::move(events[source]);
      hole = source;
    }
  }
}

} // namespace

int kind_rank(const Event &event) {
  static constexpr int rank_of_kind[] = {1, 2, 3, 0}; // grad, RF, AD, info
  return rank_of_kind[event.index()];
}

void sort_timeline(std::vector<Event> &events) {
  std::vector<SortKey> keys = make_keys(events);
  if (std::is_sorted(keys.begin(), keys.end()))
    return;
  std::sort(keys.begin(), keys.end());
  permute_in_place(events, keys);
}

} // namespace vortiq
