#pragma once
// What the compiler needs to know before it unrolls: that every loop ends, how many events the
// unrolled timeline will hold (so it is allocated once, exactly), and where each block id lives.

#include "scripting/recorded.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vortiq {

// Iterations of `loop`: counters begin, begin + step, ... while counter < end (step > 0) or
// counter > end (step <= 0). Throws when the loop would never end (step 0, begin beyond end) or
// when its counter would leave the 32-bit range, including the step taken after the last
// iteration, which the loop test still reads.
std::uint64_t loop_iterations(const tamsel::Loop &loop);

// The counter of iteration `i` (< loop_iterations) of `loop`.
inline std::int32_t loop_counter(const tamsel::Loop &loop, std::uint64_t i) {
  return static_cast<std::int32_t>(loop.begin + static_cast<std::int64_t>(i) * loop.step);
}

// Whether an iteration whose body runs with `depth` loop frames pushed (the main loop's frame
// included) ends with a progress event: every loop below the main loop marks its iterations,
// the main loop itself never does.
inline bool iteration_ends_with_progress(std::size_t depth) { return depth >= 2; }

class UnrollPlan {
public:
  // Indexes the blocks by id (the first definition of an id wins) and checks every loop of the
  // tree under `main_loop`, reachable or not.
  UnrollPlan(const std::vector<tamsel::Block> &blocks, const tamsel::Loop &main_loop);

  // The first block with that id, or nullptr.
  const tamsel::Block *find_block(std::string_view id) const;

  // Exact number of events compiling `main_loop` appends, or some number above `limit` once the
  // count exceeds it (so counting a huge tree stops early). Places where the compiler will fail
  // (unknown block ids, unknown loop names) count as no events here.
  std::uint64_t event_count(std::uint64_t limit) const;

private:
  struct BlockCount {
    std::uint64_t fixed = 0; // items whose event count does not depend on the loop counters
    std::uint64_t least = 0; // fewest events a placement makes
    std::vector<const tamsel::GradWaveformItem *> varying; // tables of unequal waveform lengths
  };

  void index_blocks(const std::vector<tamsel::Block> &blocks);
  static void check_loops(const tamsel::Loop &loop);
  std::uint64_t count_loop(const tamsel::Loop &loop, std::vector<LoopFrame> &frames,
                           std::uint64_t limit) const;
  // Events of `loop` with every varying waveform at its shortest entry: exact (returns true)
  // when no block it references varies, a lower bound otherwise.
  bool least_loop_count(const tamsel::Loop &loop, std::size_t depth, std::uint64_t &count) const;
  std::uint64_t count_block(const BlockCount &block, std::span<const LoopFrame> frames) const;

  const tamsel::Loop &main_loop_;
  std::unordered_map<std::string_view, const tamsel::Block *> blocks_;
  std::unordered_map<const tamsel::Block *, BlockCount> counts_;
};

} // namespace vortiq
