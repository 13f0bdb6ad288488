// The engine's programs start here: a launcher that links neither the OpenMP runtime nor any
// other library of the engine. It settles what must be settled before those load (the OpenMP
// wait policy, which libgomp reads once from the environment when it loads), then loads the
// program from lib/ beside the launcher's bin/ and hands it the arguments. An initialiser of
// the launcher itself would run too late: a process's libraries are initialised before its
// executable, and before that the C library has not yet taken over the environment.
#include "start/program_entry.hpp"
#include "start/wait_policy.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace {

// lib/<name> beside the folder of the running executable, symbolic links resolved.
std::string library_path(const char *name) {
  char executable[PATH_MAX];
  if (realpath("/proc/self/exe", executable) == nullptr)
    return std::string("../lib/") + name;
  std::string path(executable);
  path.erase(path.find_last_of('/') + 1);
  return path + "../lib/" + name;
}

} // namespace

int main(int argc, char **argv) {
  vortiq::choose_default_wait_policy();
  const std::string path = library_path(VORTIQ_PROGRAM_LIBRARY);
  // Global: the embedded Python runtime's extension modules and MPI's components find their
  // symbols in the process's global scope.
  void *program = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (program == nullptr) {
    std::fprintf(stderr, "%s: failed to load the program: %s\n", argv[0], dlerror());
    return 1;
  }
  const auto entry =
      reinterpret_cast<decltype(&vortiq_program_main)>(dlsym(program, vortiq::program_entry_name));
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: failed to load the program: %s\n", argv[0], dlerror());
    return 1;
  }
  return entry(argc, argv);
}
