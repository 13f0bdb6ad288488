#pragma once
// What every file the engine writes shares: the file a name denotes once its symbolic links are
// followed (so a replacement renamed into place replaces the target, not the link), and a
// scope in which a file-size limit fails a write instead of ending the process.

#include <csignal>
#include <string>

#include <sys/stat.h>

namespace vortiq {

struct LinkTarget {
  std::string name; // the name itself when it is no link
  struct stat status {};
  bool exists = false; // false: nothing is there yet (a dangling link's target included)
};

// Follows `name` through its symbolic links (a relative link target counts from the link's
// folder). Throws std::runtime_error("lstat: <reason>" or "readlink: <reason>") when a name on
// the way cannot be examined or the links loop.
LinkTarget follow_links(const std::string &name);

// While it lives, SIGXFSZ is ignored, so a write beyond the file-size limit fails with EFBIG
// and is reported like any other failed write instead of ending the process.
class FileSizeSignalIgnored {
public:
  FileSizeSignalIgnored();
  ~FileSizeSignalIgnored();
  FileSizeSignalIgnored(const FileSizeSignalIgnored &) = delete;
  FileSizeSignalIgnored &operator=(const FileSizeSignalIgnored &) = delete;

private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

} // namespace vortiq
