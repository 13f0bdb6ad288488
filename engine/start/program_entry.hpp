#pragma once
// The entry of a program library (kit_add_program): what its main would be. The launcher looks
// it up by this name.

extern "C" [[gnu::visibility("default")]] int vortiq_program_main(int argc, char **argv);

namespace vortiq {
inline constexpr const char *program_entry_name = "vortiq_program_main";
}
