#include "cli/process_group.hpp"

#include "cli/line_preparation.hpp"
#include "pulseq/pulseq_sequence.hpp"
#include "scripting/script_sequence.hpp"

namespace vortiq {

bool ProcessGroup::next_line(std::istream &in, std::string &line,
                             const std::function<void(std::string &)> &prepare) {
  if (!read_line(in, line))
    return false;
  prepare(line);
  return true;
}

std::shared_ptr<const CompiledSequence> ProcessGroup::compile(const std::string &script_path) {
  return std::make_shared<const CompiledSequence>(is_pulseq_path(script_path)
                                                      ? compile_pulseq_sequence(script_path)
                                                      : compile_script_sequence(script_path));
}

std::unique_ptr<Solver>
ProcessGroup::build_solver(const Phantom &phantom,
                           std::shared_ptr<const CompiledSequence> sequence) {
  return std::make_unique<Solver>(phantom, std::move(sequence));
}

void ProcessGroup::run(Solver &solver, const RunOptions &options, RunObserver &observer) {
  solver.run(options, observer);
}

} // namespace vortiq
