#pragma once
// The commands that describe a phantom (`set` of a phantom key, `add b1-`, `clear`) and `var`,
// shared by the command loop and by readers of command files that want only the phantom (the
// Python API's Phantom.from_commands), so that both read a file alike.

#include "cli/command_grammar.hpp"
#include "cli/line_preparation.hpp"
#include "cli/words.hpp"
#include "phantom/phantom.hpp"

#include <cstdint>
#include <string>

namespace vortiq {

// `set <what> ...` for the grid sizes (`dim`, `subvoxel-dim` with three counts or `auto`,
// `intravoxel-samples-per-turn`, `isochromats-per-voxel`, `actual-dim`), the maps (`pd`, `t1`,
// `t2`, `t2star`, `b0`, `gx`, `gy`, `gz`, `b1+`, `b1-`, `vx`, `vy`, `vz`) and the rigid motion
// (`motion "file" [period=MS]`),
// `what` already read from `words`. Returns false, changing nothing, when `what` names no phantom
// setting. Malformed map arguments throw the SyntaxError of line number `line`, whose prepared text
// is `prepared_line`; missing numbers read as 0, malformed or out-of-range ones are errors.
bool set_phantom(Phantom &phantom, const std::string &what, Words &words,
                 const CommandGrammar &grammar, std::int32_t line,
                 const std::string &prepared_line);

// The map argument of `set <map>` and `add b1-`: a SyntaxError when malformed.
MapFile map_argument(Words &words, const CommandGrammar &grammar, std::int32_t line,
                     const std::string &prepared_line);

// `add b1- ...`, `add` already read from `words`: appends the receive map; any other word after
// `add` is a SyntaxError.
void add_receive_map(Phantom &phantom, Words &words, const CommandGrammar &grammar,
                     std::int32_t line, const std::string &prepared_line);

// `var NAME "value"`, `var` already read from `words`; a SyntaxError when malformed.
void assign_variable(Variables &variables, Words &words, const CommandGrammar &grammar,
                     std::int32_t line, const std::string &prepared_line);

// The phantom that the command file at `path` describes: its lines read and prepared as the
// command loop reads and prepares them (a last line without a line feed counts; comments, `var`
// and ${NAME} references; no sequence is selected and the serial number is 0; a NUL byte is
// refused), `set`, `add b1-` and `clear` applied, up to `quit` or the end of the file. `set
// sequence`, `set system`, `check`, `start`, `save`, `show`, `system` and `version` change no
// phantom and are passed over: nothing runs. Throws "Failed to read file:\"<path>\"." and the
// command loop's errors.
Phantom read_phantom_commands(const std::string &path);

} // namespace vortiq
