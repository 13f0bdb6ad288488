#pragma once
// The one way the kit replaces a file. The new contents go to a temporary file beside the name
// ("<name>.part-<pid>"), which is flushed to disk and renamed over the name only when complete:
// a failure, a full disk, a file-size limit or an interrupt leaves the previous file whole and
// no temporary file behind. A symbolic link is followed and its target replaced (the link
// stays; a relative target counts from the link's folder; a dangling link's target is
// created). A FIFO, a device or another node that is not a regular file is written in place,
// since renaming over it would put a regular file where the node was (as root, even over
// /dev/null). A replaced file keeps its permission bits. While a replacement is open SIGXFSZ
// is ignored, so a write beyond the file-size limit fails with "File too large" instead of
// killing the process; inside a StopSignalScope, SIGINT and SIGTERM abandon the replacement.
//
// FileReplacement works on fixed buffers and allocates nothing (a viewer's reconstruction
// must not allocate); replace_file is the one-call form for whole contents in memory.

#include <climits>
#include <csignal>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/types.h>

namespace vortiq {

// Why a replacement failed; all empty when it did not.
struct ReplaceFailure {
  const char *call = nullptr; // the system call that failed: "lstat", "readlink", "open",
                              // "write", "fsync", "close" or "rename"
  int error = 0;              // its errno
  bool not_regular = false;   // a FIFO or device where only a regular file can be replaced
  bool interrupted = false;   // SIGINT or SIGTERM arrived inside a StopSignalScope

  explicit operator bool() const { return call != nullptr || not_regular || interrupted; }
  // "write: File too large"; a failed open gives the system's reason alone ("Permission
  // denied"), as it names no step of the writing.
  std::string reason() const;
  // Throws Interrupted ("Saving interrupted by SIGINT.") for an interrupted replacement.
  void throw_if_interrupted() const;
};

// Writes all `size` bytes to `fd`, retrying after EINTR; false with errno set on failure.
bool write_fully(int fd, const void *data, std::size_t size);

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

class FileReplacement {
public:
  // What becomes of a FIFO, a device or another node that is not a regular file.
  enum class SpecialFiles {
    written_in_place, // the contents stream into it
    refused,          // failure().not_regular: the file must be a whole regular file (HDF5)
  };

  // Resolves `name` (relative to the folder descriptor `folder`) and opens the temporary file,
  // or the node itself when it is written in place. Check ok() before writing.
  explicit FileReplacement(const char *name, SpecialFiles special = SpecialFiles::written_in_place,
                           int folder = AT_FDCWD);
  // Abandons an uncommitted replacement: the temporary file is removed.
  ~FileReplacement();
  FileReplacement(const FileReplacement &) = delete;
  FileReplacement &operator=(const FileReplacement &) = delete;

  bool ok() const { return !failure_; }
  const ReplaceFailure &failure() const { return failure_; }
  bool in_place() const { return in_place_; }

  // Appends the bytes; false (failure() set) when the write fails or an interrupt arrived.
  bool write(const void *data, std::size_t size);
  // Flushes everything written to disk and closes it; false on failure. Several replacements
  // that belong together are all finished before the first is committed.
  bool finish();
  // Finishes, then renames the temporary file over the target; false on failure, which
  // abandons the replacement.
  bool commit();

private:
  bool fail(const char *call, int error);
  bool resolve(const char *name);
  bool open_destination();
  bool stop_requested();
  void abandon();

  FileSizeSignalIgnored file_size_limit_fails_writes_;
  int folder_;
  SpecialFiles special_;
  int fd_ = -1;
  bool exists_ = false;    // the target was there before
  mode_t permissions_ = 0; // the target's permission bits, when it existed
  bool in_place_ = false;
  bool finished_ = false;
  bool committed_ = false;
  char target_[PATH_MAX] = {};
  char temporary_[PATH_MAX] = {}; // empty when written in place
  ReplaceFailure failure_;
};

// Replaces `name` with `bytes` (see FileReplacement), inside its own StopSignalScope. Returns
// the failure, empty on success.
ReplaceFailure try_replace_file(const std::string &name, std::span<const std::byte> bytes);

// The same, throwing: Interrupted ("Saving interrupted by SIGINT.") after an interrupt,
// otherwise std::runtime_error "Failed to save file:\"<name>\".\n<reason>" (the reason as
// ReplaceFailure::reason gives it). Missing folders are not created.
void replace_file(const std::string &name, std::span<const std::byte> bytes);
void replace_file(const std::string &name, std::string_view text);

// The kit's message for a file that could not be saved.
std::runtime_error save_error(const std::string &name, const std::string &reason);
// Throws a replacement's failure of `name` as replace_file does. Call it with a failure, inside
// the StopSignalScope that saw an interrupt.
[[noreturn]] void throw_save_failure(const std::string &name, const ReplaceFailure &failure);

} // namespace vortiq
