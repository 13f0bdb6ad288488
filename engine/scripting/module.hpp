#pragma once
// The body of the built-in `tamsel` module: the classes and functions a sequence script records
// with, and the recording context of the open `with` statements.

#include "scripting/recorded.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace vortiq::tamsel {

// Receives the sequence whose `with` statement ended (also when it ended by an exception).
using SequenceSink = void (*)(const Sequence &);

// What a runtime's sink keeps: the last sequence handed over and how many were.
struct CompletedSequence {
  Sequence sequence; // starts with empty texts, no blocks and no main loop
  std::uint64_t received = 0;

  // Copies the texts, the blocks, the main loop (a second reference to the same loop object)
  // and the test-loop table.
  void receive(const Sequence &completed) {
    if (&completed != &sequence)
      sequence = completed;
    ++received;
  }
};

// Registers the module's contents on `module`; runs once, at the first import of the process.
void define_module(pybind11::module_ &module, SequenceSink sink);

// The script the engine runs (its path as compiled), or empty when none runs: where a helper
// module records an item, its place names the script's line that led there too.
void set_running_script(std::string path);

} // namespace vortiq::tamsel
