#include "common/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vortiq {

LinkTarget follow_links(const std::string &name) {
  constexpr int max_links = 40; // the kernel's own limit
  LinkTarget target{name};
  for (int links = 0;; ++links) {
    if (::lstat(target.name.c_str(), &target.status) != 0) {
      if (errno != ENOENT)
        throw std::runtime_error(std::string("lstat: ") + std::strerror(errno));
      return target;
    }
    if (!S_ISLNK(target.status.st_mode)) {
      target.exists = true;
      return target;
    }
    if (links == max_links)
      throw std::runtime_error(std::string("readlink: ") + std::strerror(ELOOP));
    std::error_code ec;
    const std::filesystem::path link = std::filesystem::read_symlink(target.name, ec);
    if (ec)
      throw std::runtime_error("readlink: " + ec.message());
    target.name = link.is_absolute()
                      ? link.string()
                      : (std::filesystem::path(target.name).parent_path() / link).string();
  }
}

FileSizeSignalIgnored::FileSizeSignalIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  installed_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
  if (installed_)
    ::sigaction(SIGXFSZ, &previous_, nullptr);
}

} // namespace vortiq
