#include "scripting/unroll_plan.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace vortiq {
namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > saturated - b ? saturated : a + b;
}

std::uint64_t multiply_saturating(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0)
    return 0;
  return a > saturated / b ? saturated : a * b;
}

[[noreturn]] void reject_loop(const tamsel::Loop &loop, const std::string &reason) {
  throw std::runtime_error("tamsel runtime error occurred. Loop \"" + loop.id + "\" " + reason +
                           ": begin " + std::to_string(loop.begin) + ", end " +
                           std::to_string(loop.end) + ", step " + std::to_string(loop.step) + ".");
}

// Events of one waveform item: its shortest length, and whether it is the same in every
// iteration.
bool fixed_waveform_length(const tamsel::GradWaveformItem &item, std::uint64_t &length) {
  if (const auto *plain = std::get_if<0>(&item.waveform)) {
    length = plain->size();
    return true;
  }
  const auto &values = std::get<1>(item.waveform).values;
  if (values.empty()) {
    length = 0; // an empty table fails when placed
    return true;
  }
  bool fixed = true;
  length = values.front().size();
  for (const auto &waveform : values) {
    fixed = fixed && waveform.size() == length;
    length = std::min<std::uint64_t>(length, waveform.size());
  }
  return fixed;
}

} // namespace

std::uint64_t loop_iterations(const tamsel::Loop &loop) {
  const std::int64_t begin = loop.begin, end = loop.end, step = loop.step;
  constexpr std::int64_t counter_min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t counter_max = std::numeric_limits<std::int32_t>::max();
  if (step > 0) {
    if (begin >= end)
      return 0;
    const std::int64_t n = (end - begin + step - 1) / step;
    if (begin + n * step > counter_max)
      reject_loop(loop, "has a counter that leaves the 32-bit range");
    return static_cast<std::uint64_t>(n);
  }
  if (begin <= end)
    return 0;
  if (step == 0)
    reject_loop(loop, "never ends (step 0 with begin beyond end)");
  const std::int64_t n = (begin - end - step - 1) / -step;
  if (begin + n * step < counter_min)
    reject_loop(loop, "has a counter that leaves the 32-bit range");
  return static_cast<std::uint64_t>(n);
}

UnrollPlan::UnrollPlan(const std::vector<tamsel::Block> &blocks, const tamsel::Loop &main_loop)
    : main_loop_(main_loop) {
  check_loops(main_loop);
  index_blocks(blocks);
}

void UnrollPlan::check_loops(const tamsel::Loop &loop) {
  loop_iterations(loop);
  for (const tamsel::LoopItem &item : loop.body)
    if (const auto *nested = std::get_if<tamsel::Loop>(&item.item))
      check_loops(*nested);
}

void UnrollPlan::index_blocks(const std::vector<tamsel::Block> &blocks) {
  for (const tamsel::Block &block : blocks) {
    if (!blocks_.try_emplace(block.id, &block).second)
      continue; // a later definition of an id is never found
    BlockCount &count = counts_[&block];
    for (const tamsel::BlockItem &item : block.items) {
      const auto *waveform = std::get_if<tamsel::GradWaveformItem>(&item);
      std::uint64_t length = 1;
      if (waveform != nullptr && !fixed_waveform_length(*waveform, length))
        count.varying.push_back(waveform);
      else
        count.fixed = add_saturating(count.fixed, length);
      count.least = add_saturating(count.least, length);
    }
  }
}

const tamsel::Block *UnrollPlan::find_block(std::string_view id) const {
  const auto it = blocks_.find(id);
  return it == blocks_.end() ? nullptr : it->second;
}

std::uint64_t UnrollPlan::event_count(std::uint64_t limit) const {
  std::vector<LoopFrame> frames;
  return count_loop(main_loop_, frames, limit);
}

// `depth` is the number of frames while the loop's body runs.
bool UnrollPlan::least_loop_count(const tamsel::Loop &loop, std::size_t depth,
                                  std::uint64_t &count) const {
  bool exact = true;
  std::uint64_t body = iteration_ends_with_progress(depth) ? 1 : 0;
  for (const tamsel::LoopItem &item : loop.body) {
    if (const auto *nested = std::get_if<tamsel::Loop>(&item.item)) {
      std::uint64_t nested_count = 0;
      exact = least_loop_count(*nested, depth + 1, nested_count) && exact;
      body = add_saturating(body, nested_count);
    } else if (const auto *ref = std::get_if<tamsel::BlockRefItem>(&item.item)) {
      if (const tamsel::Block *block = find_block(ref->id)) {
        const BlockCount &block_count = counts_.at(block);
        exact = exact && block_count.varying.empty();
        body = add_saturating(body, block_count.least);
      }
    }
  }
  count = multiply_saturating(loop_iterations(loop), body);
  return exact;
}

std::uint64_t UnrollPlan::count_loop(const tamsel::Loop &loop, std::vector<LoopFrame> &frames,
                                     std::uint64_t limit) const {
  std::uint64_t least = 0;
  if (least_loop_count(loop, frames.size() + 1, least) || least > limit)
    return least;
  std::uint64_t total = 0;
  const std::uint64_t iterations = loop_iterations(loop);
  for (std::uint64_t i = 0; i < iterations && total <= limit; ++i) {
    frames.push_back({loop_counter(loop, i), loop.loop_size, loop.id});
    for (const tamsel::LoopItem &item : loop.body) {
      if (const auto *nested = std::get_if<tamsel::Loop>(&item.item)) {
        total = add_saturating(total, count_loop(*nested, frames, limit));
      } else if (const auto *ref = std::get_if<tamsel::BlockRefItem>(&item.item)) {
        if (const tamsel::Block *block = find_block(ref->id))
          total = add_saturating(total, count_block(counts_.at(block), frames));
      }
    }
    if (iteration_ends_with_progress(frames.size()))
      total = add_saturating(total, 1);
    frames.pop_back();
  }
  return total;
}

std::uint64_t UnrollPlan::count_block(const BlockCount &block,
                                      std::span<const LoopFrame> frames) const {
  std::uint64_t total = block.fixed;
  for (const tamsel::GradWaveformItem *item : block.varying) {
    const auto &table = std::get<1>(item->waveform);
    std::int32_t index = 0;
    if (!table_index(table.names, frames, index))
      continue;
    total = add_saturating(total, table.values[table_entry(index, table.values.size())].size());
  }
  return total;
}

} // namespace vortiq
