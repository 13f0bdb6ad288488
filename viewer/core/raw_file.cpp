#include "raw_file.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kview {

static_assert(std::endian::native == std::endian::little,
              "raw files are little-endian floats, read and written as they lie in memory");

namespace {

constexpr std::size_t max_io_chunk = std::size_t{1} << 30;

// Reads until `bytes` are in or the file ends; -1 on a read error.
long long read_fully(int fd, char *to, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t want = std::min(bytes - done, max_io_chunk);
    const ssize_t got = ::read(fd, to + done, want);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

bool write_fully(int fd, const char *from, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    const std::size_t want = std::min(bytes - done, max_io_chunk);
    const ssize_t put = ::write(fd, from + done, want);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0) {
      if (put == 0)
        errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

int open_for_reading(const std::filesystem::path &path) {
  int fd;
  do
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The folder as a descriptor, so that the result files open without building paths; the
// empty path is the current working directory.
int open_folder(const std::filesystem::path &folder) {
  if (folder.empty())
    return AT_FDCWD;
  int fd;
  do
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

} // namespace

ReadResult read_raw_floats(const std::filesystem::path &path, std::span<float> buffer) {
  ReadResult result;
  result.bytes_expected = buffer.size_bytes();
  const int fd = open_for_reading(path);
  if (fd < 0) {
    result.error_code = errno;
    return result;
  }
  char *bytes = reinterpret_cast<char *>(buffer.data());
  const long long got = read_fully(fd, bytes, buffer.size_bytes());
  const int read_error = errno;
  ::close(fd);
  if (got < 0) {
    result.status = ReadStatus::CannotRead;
    result.error_code = read_error;
    return result;
  }
  result.bytes_read = static_cast<std::size_t>(got);
  if (result.bytes_read == result.bytes_expected) {
    result.status = ReadStatus::Complete;
    return result;
  }
  // A float cut off by the end of the file is not a sample value: clear it with the rest.
  const std::size_t whole = result.bytes_read / sizeof(float) * sizeof(float);
  std::memset(bytes + whole, 0, result.bytes_expected - whole);
  result.status = ReadStatus::Short;
  return result;
}

namespace {

// Where one result file goes. A regular file (or a new name) is written to a temporary file
// beside it and renamed over it, so that until the rename the previous file stays whole; a
// symbolic link is followed to its target, which is replaced the same way while the link
// stays; a device or FIFO (say /dev/null) is written in place, as it cannot be replaced.
struct Destination {
  int folder_fd = AT_FDCWD; // `name` and `temporary` are relative to it (or absolute)
  char name[PATH_MAX] = {};
  char temporary[PATH_MAX] = {}; // empty when written in place
  int fd = -1;
};

bool copy_text(char *to, const char *from) {
  const std::size_t length = std::strlen(from);
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(to, from, length + 1);
  return true;
}

// ".NAME.PID.tmp" beside `name` (which may hold a folder part).
bool temporary_beside(char *to, const char *name) {
  const char *slash = std::strrchr(name, '/');
  const int folder_length = slash ? static_cast<int>(slash - name + 1) : 0;
  const int written = std::snprintf(to, PATH_MAX, "%.*s.%s.%ld.tmp", folder_length, name,
                                    name + folder_length, static_cast<long>(::getpid()));
  if (written < 0 || written >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Decides how `file_name` in `folder` is written; false with errno set if it cannot be.
bool resolve(Destination &d, int folder_fd, const std::filesystem::path &folder,
             const char *file_name) {
  struct stat seen;
  if (::fstatat(folder_fd, file_name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      return false;
    d.folder_fd = folder_fd;
    return copy_text(d.name, file_name) && temporary_beside(d.temporary, file_name);
  }
  if (S_ISLNK(seen.st_mode)) {
    char link[PATH_MAX];
    const int written = folder.empty()
                            ? std::snprintf(link, sizeof link, "%s", file_name)
                            : std::snprintf(link, sizeof link, "%s/%s", folder.c_str(), file_name);
    if (written < 0 || written >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    // A dangling link fails here: there is no target to replace.
    if (!::realpath(link, d.name) || ::stat(d.name, &seen) != 0)
      return false;
    d.folder_fd = AT_FDCWD;
  } else {
    d.folder_fd = folder_fd;
    if (!copy_text(d.name, file_name))
      return false;
  }
  if (S_ISDIR(seen.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(seen.st_mode)) {
    d.temporary[0] = '\0';
    return true;
  }
  return temporary_beside(d.temporary, d.name);
}

bool open_destination(Destination &d) {
  const bool in_place = d.temporary[0] == '\0';
  const int flags = in_place ? O_WRONLY | O_TRUNC | O_CLOEXEC
                             : O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  do
    d.fd = ::openat(d.folder_fd, in_place ? d.name : d.temporary, flags, 0666);
  while (d.fd < 0 && errno == EINTR);
  return d.fd >= 0;
}

// Closes what is still open and removes the temporary files not renamed into place.
void abandon(std::span<Destination> destinations) {
  const int kept_errno = errno;
  for (Destination &d : destinations) {
    if (d.fd >= 0)
      ::close(d.fd);
    d.fd = -1;
    if (d.temporary[0] != '\0')
      ::unlinkat(d.folder_fd, d.temporary, 0);
  }
  errno = kept_errno;
}

} // namespace

SaveResult write_raw_files(const std::filesystem::path &folder,
                           std::span<const WriteTarget> files) {
  constexpr std::size_t max_files = 8;
  if (files.size() > max_files)
    return {SaveStatus::CannotOpen, files[max_files].file_name, EMFILE};
  const int folder_fd = open_folder(folder);
  if (folder_fd < 0 && folder_fd != AT_FDCWD)
    return {SaveStatus::CannotOpen, nullptr, errno};
  struct FolderCloser {
    int fd;
    ~FolderCloser() {
      if (fd >= 0)
        ::close(fd);
    }
  } folder_closer{folder_fd};

  std::array<Destination, max_files> destinations;
  const std::span<Destination> used(destinations.data(), files.size());
  // Every file is placed and opened before any is written, so that a name that cannot be
  // written fails the save before it has touched anything.
  std::size_t ready = 0;
  for (; ready < files.size(); ++ready) {
    Destination &d = destinations[ready];
    if (!resolve(d, folder_fd, folder, files[ready].file_name) || !open_destination(d)) {
      const SaveResult failed{SaveStatus::CannotOpen, files[ready].file_name, errno};
      d.temporary[0] = '\0'; // never created
      abandon(used.first(ready));
      return failed;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    Destination &d = destinations[i];
    const bool written = write_fully(d.fd, reinterpret_cast<const char *>(files[i].data.data()),
                                     files[i].data.size_bytes());
    const int closed = written ? ::close(d.fd) : 0;
    if (written)
      d.fd = -1;
    if (!written || closed != 0) {
      const SaveResult failed{SaveStatus::CannotWrite, files[i].file_name, errno};
      abandon(used);
      return failed;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    Destination &d = destinations[i];
    if (d.temporary[0] == '\0')
      continue;
    if (::renameat(d.folder_fd, d.temporary, d.folder_fd, d.name) != 0) {
      const SaveResult failed{SaveStatus::CannotWrite, files[i].file_name, errno};
      abandon(used.subspan(i));
      return failed;
    }
    d.temporary[0] = '\0';
  }
  return {};
}

} // namespace kview
