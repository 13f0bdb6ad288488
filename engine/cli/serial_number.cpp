#include "cli/serial_number.hpp"

#include "common/replace_file.hpp"
#include "common/trim.hpp"

#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq {

namespace {
constexpr const char *serial_file_name = "vortiq.ini";

// A file descriptor closed with its owner (which also releases a lock held through it).
class FileDescriptor {
public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }

private:
  int fd_;
};

int open_retrying(const char *name, int flags, mode_t mode = 0) {
  int fd;
  do
    fd = ::open(name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// An exclusive lock on the file that is "vortiq.ini" at the moment the lock is granted. Every
// update renames a new file over the name, so a lock granted on a file the name no longer
// denotes protects nothing: then the name is opened and locked again.
FileDescriptor lock_serial_file() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open_retrying(serial_file_name, O_RDWR | O_CREAT, 0666);
    if (fd < 0)
      fd = open_retrying(serial_file_name, O_RDONLY); // a read-only file still takes a lock
    FileDescriptor file(fd);
    if (!file.valid())
      return FileDescriptor();
    int locked;
    do
      locked = ::flock(file.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
      return FileDescriptor();
    struct stat held {
    }, named{};
    if (::fstat(file.get(), &held) == 0 && ::stat(serial_file_name, &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return FileDescriptor(file.release());
  }
  return FileDescriptor();
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Replaces "vortiq.ini" (its target when it is a link) with the text. In a folder where no file
// can be created beside it, the locked file itself is rewritten in place: still one writer at a
// time, only not proof against a crash mid-write. Failures are silent.
void replace_serial_file(int locked_fd, std::int32_t serial_id) {
  const std::string text = "serial_id = " + std::to_string(serial_id);
  FileReplacement file(serial_file_name);
  if (file.ok()) {
    if (file.write(text.data(), text.size()))
      file.commit();
    return;
  }
  if (file.failure().call == std::string_view("open") && ::ftruncate(locked_fd, 0) == 0 &&
      ::lseek(locked_fd, 0, SEEK_SET) == 0) {
    const FileSizeSignalIgnored file_size_limit_fails_the_write;
    write_fully(locked_fd, text.data(), text.size());
  }
}
} // namespace

std::int32_t parse_serial_number(std::istream &text, std::int32_t current) {
  // The "\s" of the file's grammar: space, tab, line feed, vertical tab, form feed, return.
  static const re2::RE2 pattern(R"(serial_id[\t\n\v\f\r ]*=[\t\n\v\f\r ]*(\d+))");
  std::string line, digits;
  while (std::getline(text, line)) {
    line = trim(line);
    if (!re2::RE2::FullMatch(line, pattern, &digits))
      continue;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size())
      current = value;
  }
  return current;
}

std::int32_t read_serial_number() {
  std::ifstream file(serial_file_name);
  return file ? parse_serial_number(file, 0) : 0;
}

std::int32_t count_run_in_serial_file(std::int32_t current) {
  const FileDescriptor lock = lock_serial_file();
  if (lock.valid()) {
    std::istringstream text(read_all(lock.get()));
    current = parse_serial_number(text, current);
  }
  const std::int32_t next = next_serial_number(current);
  if (lock.valid())
    replace_serial_file(lock.get(), next);
  return next;
}

std::int32_t next_serial_number(std::int32_t serial_id) {
  return serial_id == std::numeric_limits<std::int32_t>::max() ? 0 : serial_id + 1;
}

} // namespace vortiq
