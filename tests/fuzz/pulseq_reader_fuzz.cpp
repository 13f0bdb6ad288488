// The Pulseq reader on arbitrary text: it either compiles a timeline or throws an error with a
// message; and what it compiles the writer either writes or refuses with a message.
#include "pulseq/pulseq_sequence.hpp"
#include "pulseq/pulseq_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    const vortiq::CompiledSequence sequence = vortiq::compile_pulseq_text(text, "fuzz.seq");
    if (sequence.events.size() < 100000)
      (void)vortiq::pulseq_text(sequence);
  } catch (const std::runtime_error &) {
  }
  return 0;
}
