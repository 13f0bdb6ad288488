#include "common/replace_file.hpp"

#include "common/stop_signal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace vortiq {

namespace {

// The kernel's own limit on links followed in one name.
constexpr int max_links = 40;
// Contents are written in pieces of this size, so an interrupt is noticed between them.
constexpr std::size_t bytes_per_write = std::size_t{4} << 20;

bool copy_text(char *to, const char *from) {
  const std::size_t length = std::strlen(from);
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to, from, length + 1);
  return true;
}

// A link's target read at `link` replaces `name` in place: absolute as it is, relative from
// the link's folder.
bool follow_one_link(int folder, char *name) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(folder, name, target, sizeof target - 1);
  if (length < 0)
    return false;
  target[length] = '\0';
  const char *slash = std::strrchr(name, '/');
  if (target[0] == '/' || slash == nullptr)
    return copy_text(name, target);
  const std::size_t folder_length = static_cast<std::size_t>(slash - name) + 1;
  if (folder_length + static_cast<std::size_t>(length) >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(name + folder_length, target, static_cast<std::size_t>(length) + 1);
  return true;
}

int open_retrying(int folder, const char *name, int flags, mode_t mode = 0) {
  int fd;
  do
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

} // namespace

bool write_fully(int fd, const void *data, std::size_t size) {
  const char *bytes = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string ReplaceFailure::reason() const {
  if (interrupted)
    return "interrupted";
  if (not_regular)
    return "It is not a regular file.";
  if (call == nullptr)
    return {};
  const std::string text = std::strerror(error);
  return std::strcmp(call, "open") == 0 ? text : std::string(call) + ": " + text;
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

FileReplacement::FileReplacement(const char *name, SpecialFiles special, int folder)
    : folder_(folder), special_(special) {
  if (resolve(name))
    open_destination();
}

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::fail(const char *call, int error) {
  if (!failure_) {
    failure_.call = call;
    failure_.error = error;
  }
  abandon();
  return false;
}

bool FileReplacement::stop_requested() {
  if (!StopSignalScope::active() || StopSignalScope::requested() == 0)
    return false;
  failure_.interrupted = true;
  abandon();
  return true;
}

// Follows the name through its links to the node to replace and decides how it is written.
bool FileReplacement::resolve(const char *name) {
  if (!copy_text(target_, name))
    return fail("open", errno);
  struct stat seen {};
  for (int links = 0;; ++links) {
    if (::fstatat(folder_, target_, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT)
        return fail("lstat", errno);
      break; // a new name, or a dangling link's target: created
    }
    if (!S_ISLNK(seen.st_mode)) {
      exists_ = true;
      break;
    }
    if (links == max_links)
      return fail("readlink", ELOOP);
    if (!follow_one_link(folder_, target_))
      return fail("readlink", errno);
  }
  if (exists_ && S_ISDIR(seen.st_mode)) // refused before anything is written
    return fail("rename", EISDIR);
  permissions_ = seen.st_mode & 07777;
  if (exists_ && !S_ISREG(seen.st_mode)) {
    if (special_ == SpecialFiles::refused) {
      failure_.not_regular = true;
      return false;
    }
    in_place_ = true;
    return true;
  }
  const int written = std::snprintf(temporary_, sizeof temporary_, "%s.part-%ld", target_,
                                    static_cast<long>(::getpid()));
  if (written < 0 || written >= PATH_MAX) {
    temporary_[0] = '\0';
    return fail("open", ENAMETOOLONG);
  }
  return true;
}

bool FileReplacement::open_destination() {
  if (in_place_) {
    fd_ = open_retrying(folder_, target_, O_WRONLY | O_NOCTTY);
    return fd_ >= 0 || fail("open", errno);
  }
  // A file left by an earlier process of the same number goes; O_EXCL then makes sure the
  // temporary file is a new one of this process, never a link planted in its place.
  ::unlinkat(folder_, temporary_, 0);
  fd_ = open_retrying(folder_, temporary_, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd_ < 0) {
    const int error = errno;
    temporary_[0] = '\0'; // not created: nothing to remove
    return fail("open", error);
  }
  if (exists_)
    ::fchmod(fd_, permissions_);
  return true;
}

bool FileReplacement::write(const void *data, std::size_t size) {
  if (!ok())
    return false;
  const char *bytes = static_cast<const char *>(data);
  for (std::size_t done = 0; done < size;) {
    if (stop_requested())
      return false;
    const std::size_t piece = std::min(size - done, bytes_per_write);
    if (!write_fully(fd_, bytes + done, piece))
      return fail("write", errno);
    done += piece;
  }
  return true;
}

bool FileReplacement::finish() {
  if (!ok())
    return false;
  if (finished_)
    return true;
  if (stop_requested())
    return false;
  // A FIFO or device has nothing to flush.
  if (!in_place_ && ::fsync(fd_) != 0)
    return fail("fsync", errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0)
    return fail("close", errno);
  finished_ = true;
  return true;
}

bool FileReplacement::commit() {
  if (!finish() || stop_requested())
    return false;
  if (!in_place_ && ::renameat(folder_, temporary_, folder_, target_) != 0)
    return fail("rename", errno);
  committed_ = true;
  return true;
}

void FileReplacement::abandon() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (!committed_ && temporary_[0] != '\0')
    ::unlinkat(folder_, temporary_, 0);
  temporary_[0] = '\0';
}

ReplaceFailure try_replace_file(const std::string &name, std::span<const std::byte> bytes) {
  const StopSignalScope stop_signals;
  FileReplacement replacement(name.c_str());
  if (replacement.write(bytes.data(), bytes.size()))
    replacement.commit();
  return replacement.failure();
}

std::runtime_error save_error(const std::string &name, const std::string &reason) {
  return std::runtime_error("Failed to save file:\"" + name + "\".\n" + reason);
}

void ReplaceFailure::throw_if_interrupted() const {
  if (interrupted)
    stop_if_requested("Saving");
}

void throw_save_failure(const std::string &name, const ReplaceFailure &failure) {
  failure.throw_if_interrupted();
  throw save_error(name, failure.reason());
}

void replace_file(const std::string &name, std::span<const std::byte> bytes) {
  const StopSignalScope stop_signals; // an interrupt is still seen when the failure is thrown
  if (const ReplaceFailure failure = try_replace_file(name, bytes))
    throw_save_failure(name, failure);
}

void replace_file(const std::string &name, std::string_view text) {
  replace_file(name, std::as_bytes(std::span(text.data(), text.size())));
}

} // namespace vortiq
