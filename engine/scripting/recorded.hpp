#pragma once
// What a sequence script records through the tamsel module: blocks of timed items, a tree of
// loops that reference blocks by id, and the sequence's texts. Plain data; nothing here is
// validated until the compiler meets it.

#include "scripting/param.hpp"
#include "timeline/compiled_sequence.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vortiq::tamsel {

// A gradient channel: its id and how its amplitude maps onto the x, y and z gradient fields.
struct Grad {
  std::string id;
  double gx_factor = 0.0;
  double gy_factor = 0.0;
  double gz_factor = 0.0;
};

// Block items. Times are microseconds from the block start. `place` is where the script
// recorded the item ("\"seq.py\", line 12"; empty where no script did), for the messages of the
// system's checks.
struct GradItem {
  Grad grad; // copied at call time
  ParamFloat time, value, risetime;
  std::string place;
};

struct GradWaveformItem {
  Grad grad;
  ParamFloat time;
  ParamFloatList waveform; // set-points `pitch` apart
  ParamFloat pitch, risetime;
  std::string place;
};

struct RFItem {
  ParamFloat time;
  ParamComplexList waveform; // B1 samples in microtesla
  ParamFloat pitch, factor, phase, frequency;
  std::optional<std::vector<std::int32_t>> channels; // stored, not used
  std::string place;
};

struct ADItem {
  ParamFloat time;
  ParamInt points;
  ParamFloat pitch, factor, phase, frequency;
  std::optional<std::vector<std::int32_t>> channels;      // stored, not used
  std::vector<std::pair<vortiq::Label, ParamInt>> labels; // set at the window, in label order
  std::string place;
};

using BlockItem = std::variant<GradItem, GradWaveformItem, RFItem, ADItem>;

struct Block {
  std::vector<BlockItem> items; // in call order
  std::string id;
  ParamFloat duration; // how far the clock moves after the block
};

struct LoopItem;

// Iterates counter = begin, begin + step, ... while counter < end (step > 0) or counter > end
// (step <= 0). `loop_size` is only the radix in table lookups and the total in progress texts.
struct Loop {
  std::string id;
  std::int32_t loop_size = 0;
  std::int32_t step = 1;
  std::int32_t begin = 0;
  std::int32_t end = 0;
  std::vector<LoopItem> body; // in call order
};

struct BlockRefItem {
  std::string id;
};
struct WaitForItem {
  ParamFloat duration;
};
struct WaitUntilItem {
  ParamFloat time; // from the start of the current iteration
};

// A nested loop is held by value: the copy taken when its `with` statement ended.
struct LoopItem {
  std::variant<Loop, BlockRefItem, WaitForItem, WaitUntilItem> item;
};

struct Sequence {
  std::string name, version, author, author_email, license, description, long_description;
  std::vector<Block> blocks;       // copies, in the order their `with` statements ended
  std::shared_ptr<Loop> main_loop; // the very object Main() returned; empty until then
  std::map<std::string, std::shared_ptr<Loop>> test_loops; // recorded, never compiled
  // The scanner it is meant for (tamsel.System): its rasters and limits are checked when the
  // sequence compiles. None: nothing is checked, the writer assumes the format's usual rasters.
  std::optional<ScannerSystem> system;
};

} // namespace vortiq::tamsel
