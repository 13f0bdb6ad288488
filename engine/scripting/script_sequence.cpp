#include "scripting/script_sequence.hpp"

#include "scripting/compiler.hpp"
#include "scripting/interpreter.hpp"

#include <stdexcept>

namespace vortiq {

CompiledSequence compile_script_sequence(const std::string &script_path) {
  const tamsel::Sequence &script = run_sequence_script(script_path);
  if (!sequence_completed())
    throw std::runtime_error("tamsel runtime error occurred. No script of this run has "
                             "completed a sequence: record one in a with statement on "
                             "tamsel.Sequence.");
  CompiledSequence sequence;
  sequence.file_name = script_path;
  compile_sequence(script, sequence);
  return sequence;
}

} // namespace vortiq
