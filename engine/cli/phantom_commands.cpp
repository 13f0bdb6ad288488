#include "cli/phantom_commands.hpp"

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace vortiq {

namespace {
// Three integers, the first of them `first` when that word was read already. Missing numbers
// read as 0 (malformed ones are errors naming the word); the phantom stores them unchecked and a
// simulation rejects such sizes with a clear message.
Int3 int3_argument(Words &words, const std::string &first) {
  const std::int32_t x = first.empty() ? 0 : number_from_word<std::int32_t>(first);
  const std::int32_t y = words.number<std::int32_t>(), z = words.number<std::int32_t>();
  return {x, y, z};
}
Int3 int3_argument(Words &words) { return int3_argument(words, words.next()); }
} // namespace

MapFile map_argument(Words &words, const CommandGrammar &grammar, std::int32_t line,
                     const std::string &prepared_line) {
  auto map = grammar.map_file(words.rest());
  if (!map)
    throw SyntaxError(line, prepared_line);
  return *map;
}

bool set_phantom(Phantom &phantom, const std::string &what, Words &words,
                 const CommandGrammar &grammar, std::int32_t line,
                 const std::string &prepared_line) {
  static const std::map<std::string, MapFile Phantom::*, std::less<>> maps{
      {"pd", &Phantom::pd},
      {"t1", &Phantom::t1},
      {"t2", &Phantom::t2},
      {"b0", &Phantom::b0},
      {"gx", &Phantom::gx},
      {"gy", &Phantom::gy},
      {"gz", &Phantom::gz},
      {"b1+", &Phantom::b1_plus},
      {"t2star", &Phantom::t2star},
      {"vx", &Phantom::vx},
      {"vy", &Phantom::vy},
      {"vz", &Phantom::vz},
      {"diffusion", &Phantom::diffusion},
      {"diffusion-tensor", &Phantom::diffusion_tensor}};
  if (what == "dim") {
    phantom.dim = int3_argument(words);
  } else if (what == "subvoxel-dim") {
    // `auto` chooses them when a run starts; three counts set them and end any auto.
    const std::string first = words.next();
    phantom.subvoxel_auto = first == "auto";
    if (!phantom.subvoxel_auto)
      phantom.subvoxel_dim = int3_argument(words, first);
  } else if (what == "intravoxel-samples-per-turn") {
    phantom.intravoxel_samples_per_turn = words.number<std::int32_t>(); // checked at start
  } else if (what == "intravoxel-max-points") {
    phantom.intravoxel_max_points = words.number<std::int32_t>(); // checked at start
  } else if (what == "isochromats-per-voxel") {
    phantom.isochromats_per_voxel = words.number<std::int32_t>(); // checked when a run starts
  } else if (what == "actual-dim") {
    const double x = words.number<double>(), y = words.number<double>(), z = words.number<double>();
    phantom.actual_dim = {x, y, z};
  } else if (auto map = maps.find(what); map != maps.end()) {
    phantom.*(map->second) = map_argument(words, grammar, line, prepared_line);
  } else if (what == "seed") {
    phantom.seed = words.number<std::uint64_t>();
  } else if (what == "motion") {
    auto motion = grammar.motion_file(words.rest());
    if (!motion)
      throw SyntaxError(line, prepared_line);
    phantom.motion = std::move(*motion);
  } else if (what == "b1-") {
    phantom.b1_minus.push_back(map_argument(words, grammar, line, prepared_line));
  } else {
    return false;
  }
  return true;
}

void add_receive_map(Phantom &phantom, Words &words, const CommandGrammar &grammar,
                     std::int32_t line, const std::string &prepared_line) {
  if (words.next() != "b1-")
    throw SyntaxError(line, prepared_line);
  phantom.b1_minus.push_back(map_argument(words, grammar, line, prepared_line));
}

void assign_variable(Variables &variables, Words &words, const CommandGrammar &grammar,
                     std::int32_t line, const std::string &prepared_line) {
  const auto assignment = grammar.variable(words.rest());
  if (!assignment)
    throw SyntaxError(line, prepared_line);
  variables[assignment->first] = assignment->second;
}

Phantom read_phantom_commands(const std::string &path) {
  std::ifstream in(path);
  if (!in.is_open())
    throw std::runtime_error("Failed to read file:\"" + path + "\".");
  static const std::set<std::string, std::less<>> passed_over{"show", "check",  "start",
                                                              "save", "system", "version"};
  const CommandGrammar grammar;
  Phantom phantom;
  Variables variables;
  std::int32_t line_number = 0;
  std::string line;
  while (read_line(in, line)) {
    ++line_number;
    prepare_line(line, variables, nullptr, 0);
    refuse_nul_byte(line, line_number);
    Words words(line);
    const std::string command = words.next();
    if (command == "quit")
      break;
    if (command == "set") {
      const std::string what = words.next();
      if (!set_phantom(phantom, what, words, grammar, line_number, line) && what != "sequence" &&
          what != "system" && what != "field")
        throw SyntaxError(line_number, line);
    } else if (command == "add") {
      add_receive_map(phantom, words, grammar, line_number, line);
    } else if (command == "clear") {
      phantom.reset();
    } else if (command == "var") {
      assign_variable(variables, words, grammar, line_number, line);
    } else if (!passed_over.contains(command)) {
      throw SyntaxError(line_number, line);
    }
  }
  if (in.bad())
    throw std::runtime_error("Failed to read file:\"" + path + "\".");
  return phantom;
}

} // namespace vortiq
