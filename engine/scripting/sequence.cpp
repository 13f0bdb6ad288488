#include "scripting/sequence.hpp"

#include "scripting/compiler.hpp"
#include "scripting/interpreter.hpp"

#include <stdexcept>

namespace vortiq {

Sequence::Impl::Impl(std::string script_path) : file_name(std::move(script_path)) {
  const tamsel::Sequence &script = run_sequence_script(file_name);
  if (!sequence_completed())
    throw std::runtime_error("tamsel runtime error occurred. No script of this run has "
                             "completed a sequence: record one in a with statement on "
                             "tamsel.Sequence.");
  compile_sequence(script, *this);
}

const GradAxis &Sequence::Impl::gradient_axis(std::string_view id) const {
  const auto it = gradients.find(id);
  if (it == gradients.end())
    throw std::runtime_error("Error: No such gradient id: \"" + std::string(id) + "\".");
  return it->second;
}

} // namespace vortiq
