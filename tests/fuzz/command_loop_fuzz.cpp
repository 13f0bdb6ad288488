// The command loop on arbitrary input: line preparation (comments, variables, built-ins), the
// grammar of every command and the phantom's `show` text. `start`, `system` and `set sequence`
// are refused, so the input neither simulates nor runs programs, and without a run `save
// complex` writes nothing; everything else runs as in vortiq.
#include "cli/cli.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  std::ostringstream out, err;
  vortiq::CLI(in, out, err, {.draw_progress = false, .run_programs = false}).run();
  return 0;
}
