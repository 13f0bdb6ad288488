#pragma once
// The body of the built-in `tamsel` module: the classes and functions a sequence script records
// with, and the recording context of the open `with` statements.

#include "scripting/recorded.hpp"

#include <pybind11/pybind11.h>

namespace vortiq::tamsel {

// Receives the sequence whose `with` statement ended (also when it ended by an exception).
using SequenceSink = void (*)(const Sequence &);

// Registers the module's contents on `module`; runs once, at the first import of the process.
void define_module(pybind11::module_ &module, SequenceSink sink);

} // namespace vortiq::tamsel
