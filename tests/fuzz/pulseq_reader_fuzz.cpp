// The Pulseq reader on arbitrary text: it either compiles a timeline or throws an error with a
// message; what it compiles the writer either writes, in the version it chooses and in 1.5, or
// refuses with a message, and the check lists by the same rules.
#include "pulseq/pulseq_sequence.hpp"
#include "pulseq/pulseq_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    const vortiq::CompiledSequence sequence = vortiq::compile_pulseq_text(text, "fuzz.seq");
    if (sequence.events.size() < 100000) {
      (void)vortiq::pulseq_obstacles(sequence, 3);
      for (const std::optional<int> minor : {std::optional<int>(), std::optional<int>(5)}) {
        try {
          (void)vortiq::pulseq_text(sequence, {minor, std::nullopt});
        } catch (const std::runtime_error &) {
        }
      }
    }
  } catch (const std::runtime_error &) {
  }
  return 0;
}
