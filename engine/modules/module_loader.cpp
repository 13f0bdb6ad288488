#include "modules/module_loader.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace vortiq {

namespace {

// The folder of the library (or program) that holds this function, with its slash.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&own_folder), &info) == 0 || info.dli_fname == nullptr)
    return "";
  const std::string path(info.dli_fname);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

} // namespace

void *module_entry(const std::string &module, const char *entry, const std::string &what) {
  static std::mutex guard;
  static std::map<std::string, void *> loaded;
  const std::lock_guard lock(guard);
  const std::string file = "libvortiq_" + module + "_module.so";
  void *&handle = loaded[module];
  if (handle == nullptr) {
    // Global, as the program's own libraries are: the Python runtime's extension modules
    // find its symbols there.
    handle = dlopen((own_folder() + file).c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr)
      throw std::runtime_error("Failed to load " + what + " (" + file + "): " + dlerror());
  }
  void *address = dlsym(handle, entry);
  if (address == nullptr)
    throw std::runtime_error("Failed to load " + what + " (" + file + "): " + dlerror());
  return address;
}

} // namespace vortiq
