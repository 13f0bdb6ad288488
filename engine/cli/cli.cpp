#include "cli/cli.hpp"

#include "cli/command_grammar.hpp"
#include "cli/line_preparation.hpp"
#include "cli/phantom_commands.hpp"
#include "cli/progress_line.hpp"
#include "cli/receiver_noise.hpp"
#include "cli/run_report.hpp"
#include "cli/serial_number.hpp"
#include "cli/signal_saving.hpp"
#include "cli/syntax_hint.hpp"
#include "cli/words.hpp"
#include "common/errors.hpp"
#include "common/stop_signal.hpp"
#include "common/trim.hpp"
#include "intravoxel/intravoxel_sampling.hpp"
#include "phantom/isochromat_set.hpp"
#include "phantom/phantom.hpp"
#include "preflight/preflight.hpp"
#include "pulseq/pulseq_writer.hpp"
#include "solver/acquisition_windows.hpp"
#include "solver/solver.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <locale>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vortiq {
namespace {

struct Quit {};

// The `show` entry of the system's limits: none until `set system` gives one.
std::string system_entry(const SystemLimits &limits) {
  if (!limits.any())
    return "";
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "\t\"system\": {";
  if (limits.max_gradient)
    text << " \"max-gradient\": " << *limits.max_gradient << (limits.max_slew ? "," : "");
  if (limits.max_slew)
    text << " \"max-slew\": " << *limits.max_slew;
  text << " },\n";
  return text.str();
}

// The `show` entries of the sequence's own field of view (a Pulseq file's FOV), and a note when
// the phantom's extent differs from it.
std::string fov_entry(const CompiledSequence *sequence, const Phantom &phantom) {
  if (sequence == nullptr || !sequence->fov)
    return "";
  const auto &fov = *sequence->fov;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "\t\"sequence-fov\": [" << fov[0] << ", " << fov[1] << ", " << fov[2] << "],\n";
  const Double3 &a = phantom.actual_dim;
  if (a.x != fov[0] || a.y != fov[1] || a.z != fov[2])
    text << "\t\"sequence-fov-note\": \"the phantom's actual-dim [" << a.x << ", " << a.y << ", "
         << a.z << "] differs: set actual-dim " << fov[0] << " " << fov[1] << " " << fov[2]
         << " simulates the sequence's field of view\",\n";
  return text.str();
}

// The end of the loop an error (or `quit`) makes; after a failed run the status stays 1.
LoopEnd loop_end(std::exception_ptr error, bool run_failed) {
  try {
    std::rethrow_exception(error);
  } catch (const Quit &) {
    return {run_failed ? 1 : 0, std::nullopt};
  } catch (const Interrupted &e) {
    return {128 + e.signal_number, e.what()};
  } catch (const std::bad_alloc &) {
    return {1, "Allocation failure: out of memory."};
  } catch (const std::exception &e) {
    return {1, e.what()};
  }
}

} // namespace

struct CLI::Impl {
  Impl(std::istream &in, std::ostream &out, std::ostream &err, LoopSettings settings,
       std::shared_ptr<ProcessGroup> g)
      : in(in), out(out), err(err), settings(settings),
        group(g ? std::move(g) : std::make_shared<ProcessGroup>()) {}

  int run();

  std::istream &in;
  std::ostream &out;
  std::ostream &err;
  const LoopSettings settings;
  const std::shared_ptr<ProcessGroup> group;
  Phantom phantom;
  std::shared_ptr<const CompiledSequence> sequence;
  Variables variables;
  std::unique_ptr<Solver> solver;
  Phantom solver_phantom;            // the phantom as the current solver was built from it
  SystemLimits system_limits;        // of `set system`; `clear` leaves them
  std::optional<double> field_tesla; // of `set field`; `clear` leaves it
  bool actual_dim_given = false;     // `set actual-dim` since the start or the last `clear`
  std::int32_t line_number = 0;
  std::string current_line; // the prepared line being executed
  std::int32_t serial_id = 0;
  bool run_failed = false; // some run of this process ended early: the exit status says so
  const CommandGrammar grammar;

private:
  void execute(const std::string &line);
  void set(Words &words);
  void add(Words &words);
  void clear(Words &) {
    phantom.reset();
    actual_dim_given = false;
    sequence.reset();
  }
  void show(Words &) {
    out << show_text(phantom, sequence ? sequence->file_name : "",
                     system_entry(system_limits) + fov_entry(sequence.get(), phantom) +
                         (sequence ? sampling_entry(phantom, *sequence) : std::string()));
    out.flush();
  }
  // How save sequence writes: the version asked for, the field of view of `set actual-dim`.
  PulseqOptions pulseq_options(std::optional<int> minor) const {
    PulseqOptions options{minor, std::nullopt};
    if (actual_dim_given)
      options.fov = std::array{phantom.actual_dim.x, phantom.actual_dim.y, phantom.actual_dim.z};
    return options;
  }
  void check(Words &);
  void start(Words &);
  Phantom sampled_for_run();
  void save(Words &words);
  void var(Words &words);
  void system(Words &words);
  void version(Words &) {}
  void quit(Words &) { throw Quit{}; }

  std::string quoted_argument(Words &words) const;
  [[noreturn]] void syntax_error() const { throw SyntaxError(line_number, current_line); }
  void require_programs(const char *command) const {
    if (!settings.run_programs)
      throw std::runtime_error(std::string(command) + " is disabled in this command loop.");
  }
};

CLI::CLI(std::istream &in, std::ostream &out, std::ostream &err, LoopSettings settings,
         std::shared_ptr<ProcessGroup> group)
    : impl_(std::make_shared<Impl>(in, out, err, settings, std::move(group))) {}

int CLI::run() {
  impl_->serial_id = read_serial_number();
  return impl_->run();
}

int CLI::Impl::run() {
  const auto prepare = [this](std::string &line) {
    prepare_line(line, variables, sequence.get(), serial_id);
  };
  std::string line;
  for (;;) {
    std::optional<LoopEnd> end;
    try {
      if (group->next_line(in, line, prepare)) {
        ++line_number;
        out << line << '\n';
        out.flush();
        refuse_nul_byte(line, line_number);
        execute(line);
      } else {
        end = LoopEnd{run_failed ? 1 : 0, std::nullopt};
      }
    } catch (...) {
      end = loop_end(std::current_exception(), run_failed);
    }
    if (end = group->agree(std::move(end)); end) {
      if (end->message)
        err << *end->message << '\n';
      return end->status;
    }
  }
}

void CLI::Impl::execute(const std::string &line) {
  current_line = line;
  using Command = void (Impl::*)(Words &);
  static const std::map<std::string, Command, std::less<>> commands{
      {"set", &Impl::set},   {"add", &Impl::add},       {"clear", &Impl::clear},
      {"show", &Impl::show}, {"start", &Impl::start},   {"save", &Impl::save},
      {"var", &Impl::var},   {"system", &Impl::system}, {"version", &Impl::version},
      {"quit", &Impl::quit}, {"check", &Impl::check}};
  Words words(line);
  const auto command = commands.find(words.next());
  if (command == commands.end())
    syntax_error();
  (this->*command->second)(words);
}

void CLI::Impl::set(Words &words) {
  const std::string what = words.next();
  if (set_phantom(phantom, what, words, grammar, line_number, current_line)) {
    actual_dim_given = actual_dim_given || what == "actual-dim";
    return;
  }
  if (what == "system") {
    const auto limits = grammar.system_limits(words.rest());
    if (!limits)
      syntax_error();
    // Each limit given replaces its own; the other stays.
    if (limits->max_gradient)
      system_limits.max_gradient = limits->max_gradient;
    if (limits->max_slew)
      system_limits.max_slew = limits->max_slew;
    return;
  }
  if (what == "field") {
    const std::string word = words.next();
    if (word.empty() || !words.rest().empty())
      syntax_error();
    const double tesla = number_from_word<double>(word);
    if (!(tesla > 0.0))
      throw std::runtime_error("Invalid field \"" + word +
                               "\": the main field is a positive number of tesla.");
    field_tesla = tesla;
    return;
  }
  if (what != "sequence")
    syntax_error();
  require_programs("set sequence");
  // Only a complete success replaces the current sequence.
  sequence = group->compile(quoted_argument(words));
}

void CLI::Impl::add(Words &words) {
  add_receive_map(phantom, words, grammar, line_number, current_line);
}

void CLI::Impl::start(Words &) {
  require_programs("start");
  if (!sequence)
    throw std::runtime_error(
        "No sequence selected: give set sequence \"<script.py>\" before start.");
  // The previous result goes first, so two solvers never hold memory at once; a failure to
  // build the new one ends the program anyway.
  solver.reset();
  // One stop scope over the build and the run: an interrupt between the two is not lost.
  StopSignalScope stop_signals;
  const Phantom sampled = sampled_for_run();
  solver = group->build_solver(sampled, sequence);
  solver_phantom = sampled;
  // Every run counts, also one that fails or is interrupted.
  struct CountRun {
    std::int32_t &serial_id;
    bool writes;
    ~CountRun() {
      serial_id = writes ? count_run_in_serial_file(serial_id) : next_serial_number(serial_id);
    }
  } count{serial_id, group->leads()};
  // The progress line ends (with its last state) before any message about the run.
  struct DrawnProgress {
    std::optional<ProgressLine> line;
    void end() {
      if (line)
        line->finish();
      line.reset();
    }
    ~DrawnProgress() { end(); }
  } drawn;
  if (settings.draw_progress)
    drawn.line.emplace(err);
  RunReport report(out, settings.quiet, drawn.line ? &*drawn.line : nullptr);
  try {
    group->run(*solver, {.threads = settings.threads}, report);
  } catch (const RunFailed &failure) {
    // The partial signal stays for `save complex`; the loop goes on, the exit status does not
    // forget.
    run_failed = true;
    drawn.end();
    err << failure.what() << '\n'
        << "The simulation ended early: the signal holds " << failure.samples_held << " of the "
        << failure.samples_expected << " expected samples per receive channel." << '\n'
        << std::flush;
  }
}

// The phantom a run simulates, its sub-voxels chosen under `auto`; the one line that says what
// auto chose, or that the run cannot show its sequence's intravoxel dephasing, comes first.
Phantom CLI::Impl::sampled_for_run() {
  if (!sequence) // the solver refuses the run with its own message
    return phantom;
  const IntravoxelSampling sampling = intravoxel_sampling(phantom, *sequence);
  if (const std::string notice = sampling_notice(phantom, sampling); !notice.empty())
    out << "info " << notice << '\n' << std::flush;
  return sampled_phantom(phantom, sampling);
}

void CLI::Impl::check(Words &) {
  if (!group->leads()) // the leading process reads the maps and prints
    return;
  const std::unique_ptr<MapSource> maps = file_map_source(phantom);
  const PreflightReport report =
      preflight_check({phantom, *maps, true, sequence.get(), system_limits, settings.threads});
  out << report_text(report, "info check: ") << std::flush;
  if (report.unfit)
    throw std::runtime_error(*report.unfit);
}

void CLI::Impl::save(Words &words) {
  const std::string format = words.next();
  if (format == "sequence") {
    const auto request = grammar.sequence_save(words.rest());
    if (!request)
      syntax_error();
    if (!sequence)
      throw std::runtime_error("No sequence to save: select one with set sequence first.");
    const PulseqOptions options = pulseq_options(request->minor);
    // Every process checks that the sequence can be written; only the leading one writes it.
    if (group->leads())
      write_pulseq_file(*sequence, request->path, options);
    else
      pulseq_text(*sequence, options);
    return;
  }
  if (format != "complex" && format != "ismrmrd")
    syntax_error();
  // Saving nothing and ending with status 0 would report a failure as success.
  const auto require_run = [this] {
    if (!solver)
      throw std::runtime_error("Nothing to save: no simulation has run; give start before save.");
  };
  if (format == "complex") {
    const auto request = grammar.save_request(words.rest());
    if (!request)
      syntax_error();
    require_run();
    if (!group->leads()) // only the leading process writes files
      return;
    if (request->noise) // the clean signal stays in memory for further saves
      save_complex(with_noise(solver->signals(), *request->noise), request->path);
    else
      save_complex(solver->signals(), request->path);
    return;
  }
  const std::string path = quoted_argument(words);
  require_run();
  if (!group->leads())
    return;
  // Only the windows the signal holds: after a failed run the walk stops before the window
  // that failed it.
  const auto &signals = solver->signals();
  const std::vector<AcquisitionWindow> windows = acquisition_windows(
      *solver->sequence(),
      signals.empty() ? std::numeric_limits<std::uint64_t>::max() : signals[0].size());
  // The field of `set field`, else the one the sequence was written for.
  const double field =
      field_tesla.value_or(solver->sequence()->field_tesla.value_or(default_field_tesla));
  save_ismrmrd({signals, windows, solver_phantom.dim, solver_phantom.actual_dim, field}, path);
}

void CLI::Impl::var(Words &words) {
  assign_variable(variables, words, grammar, line_number, current_line);
}

void CLI::Impl::system(Words &words) {
  require_programs("system");
  const std::string command = words.rest();
  if (!group->leads())
    return;
  out.flush(); // the child writes to the same standard output
  [[maybe_unused]] const int status = std::system(command.c_str());
}

std::string CLI::Impl::quoted_argument(Words &words) const {
  auto text = grammar.quoted(words.rest());
  if (!text)
    syntax_error();
  return *text;
}

} // namespace vortiq
