#pragma once
// Builders for recorded sequences, so compiler tests read like the scripts they stand for.

#include "scripting/compiler.hpp"
#include "scripting/recorded.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vortiq::testing {

inline ParamTable<double> table(std::vector<double> values, std::vector<std::string> names) {
  return {std::move(values), std::move(names)};
}

inline tamsel::Loop loop(std::string id, std::int32_t loop_size, std::vector<tamsel::LoopItem> body,
                         std::int32_t begin, std::int32_t end, std::int32_t step = 1) {
  return tamsel::Loop{std::move(id), loop_size, step, begin, end, std::move(body)};
}

inline tamsel::Loop loop(std::string id, std::int32_t loop_size,
                         std::vector<tamsel::LoopItem> body) {
  return loop(std::move(id), loop_size, std::move(body), 0, loop_size);
}

inline tamsel::LoopItem nested(tamsel::Loop inner) { return {std::move(inner)}; }
inline tamsel::LoopItem ref(std::string id) { return {tamsel::BlockRefItem{std::move(id)}}; }
inline tamsel::LoopItem wait_for(ParamFloat duration) {
  return {tamsel::WaitForItem{std::move(duration)}};
}
inline tamsel::LoopItem wait_until(ParamFloat time) {
  return {tamsel::WaitUntilItem{std::move(time)}};
}

inline const tamsel::Grad gx{"Gx", 1.0, 0.0, 0.0};

inline tamsel::BlockItem grad(const tamsel::Grad &g, ParamFloat time, ParamFloat value,
                              ParamFloat risetime = 0.0) {
  return tamsel::GradItem{g, std::move(time), std::move(value), std::move(risetime), ""};
}

inline tamsel::BlockItem waveform(const tamsel::Grad &g, ParamFloat time, ParamFloatList samples,
                                  ParamFloat pitch, ParamFloat risetime = 0.0) {
  return tamsel::GradWaveformItem{
      g, std::move(time), std::move(samples), std::move(pitch), std::move(risetime), ""};
}

inline tamsel::BlockItem rf(ParamFloat time, ParamComplexList samples, ParamFloat pitch,
                            ParamFloat factor = 1.0, ParamFloat phase = 0.0,
                            ParamFloat frequency = 0.0) {
  return tamsel::RFItem{std::move(time),  std::move(samples),   std::move(pitch), std::move(factor),
                        std::move(phase), std::move(frequency), std::nullopt,     ""};
}

inline tamsel::BlockItem ad(ParamFloat time, ParamInt points, ParamFloat pitch) {
  return tamsel::ADItem{
      std::move(time), std::move(points), std::move(pitch), 1.0, 0.0, 0.0, std::nullopt, {}, ""};
}

inline tamsel::Block block(std::string id, ParamFloat duration,
                           std::vector<tamsel::BlockItem> items = {}) {
  return tamsel::Block{std::move(items), std::move(id), std::move(duration)};
}

// A sequence whose main loop ("Main", one iteration) holds `body`.
inline tamsel::Sequence sequence(std::vector<tamsel::Block> blocks,
                                 std::vector<tamsel::LoopItem> body) {
  tamsel::Sequence s;
  s.name = "test";
  s.blocks = std::move(blocks);
  s.main_loop = std::make_shared<tamsel::Loop>(loop("Main", 1, std::move(body)));
  return s;
}

inline CompiledSequence compile(const tamsel::Sequence &script) {
  CompiledSequence compiled;
  compile_sequence(script, compiled);
  return compiled;
}

} // namespace vortiq::testing
