#pragma once
// Modules: the parts of the engine whose libraries only some commands need (the Python runtime
// for sequence scripts, HDF5 and ISMRMRD for `save ismrmrd`, the NIfTI library for .nii maps),
// each built as lib/libvortiq_<name>_module.so beside the program library and loaded the first
// time a command needs it, so that a run that uses none of them does not load them at start.

#include <string>

namespace vortiq {

// The address of `entry` in lib/libvortiq_<module>_module.so (the folder of the library that
// holds this loader), loading the module on first use; `what` names it in the error.
// Throws std::runtime_error("Failed to load <what> (<file>): <the loader's reason>").
void *module_entry(const std::string &module, const char *entry, const std::string &what);

// The same as the type of `function`, which the module exports.
template <class Function>
Function *module_function(const std::string &module, const char *entry, const std::string &what,
                          Function *) {
  return reinterpret_cast<Function *>(module_entry(module, entry, what));
}

} // namespace vortiq
