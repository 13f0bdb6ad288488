#include "common/regular_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq {

RegularFile::RegularFile(const std::string &path) {
  // Non-blocking only for the open: a FIFO without a writer would otherwise hold it.
  int fd;
  do
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    open_error_ = std::strerror(errno);
    return;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    refusal_ = "It is not a regular file.";
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(status.st_size);
}

std::string RegularFile::failure(const std::string &path) const {
  return "Failed to read file:\"" + path + "\"." + (refusal_.empty() ? "" : " " + refusal_) +
         (open_error_.empty() ? "" : "\n" + open_error_);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool RegularFile::read_exactly(void *buffer, std::size_t count) {
  char *at = static_cast<char *>(buffer);
  while (count > 0) {
    const ssize_t got = ::read(fd_, at, count);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string read_whole_file(const std::string &path) {
  RegularFile file(path);
  if (!file.opened())
    throw std::runtime_error(file.failure(path));
  std::string text(static_cast<std::size_t>(file.size()), '\0');
  if (!file.read_exactly(text.data(), text.size()))
    throw std::runtime_error("Failed to read file:\"" + path + "\".");
  return text;
}

} // namespace vortiq
