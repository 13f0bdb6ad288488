#pragma once
// Input files the engine reads whole (map files, sequence scripts). Only regular files are
// read: a FIFO or a device such as /dev/zero has no size to check against, so reading one
// would block or run until memory is gone. The check is made on the opened file, without
// blocking on a FIFO that has no writer.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vortiq {

class RegularFile {
public:
  // Opens `path` for reading. Check `opened()`; when false, `refusal()` says why in one
  // sentence ("It is not a regular file."), or is empty when the file does not open at all;
  // then `open_error()` is the system's reason ("No such file or directory", "Permission
  // denied", ...), which callers put on a line of its own under their message.
  explicit RegularFile(const std::string &path);
  ~RegularFile();
  RegularFile(const RegularFile &) = delete;
  RegularFile &operator=(const RegularFile &) = delete;

  bool opened() const { return fd_ >= 0; }
  const std::string &refusal() const { return refusal_; }
  const std::string &open_error() const { return open_error_; }
  // The message for a file that did not open: "Failed to read file:\"<path>\"." with the
  // refusal after it, or the system's reason on a line of its own.
  std::string failure(const std::string &path) const;
  // The size in bytes when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads exactly `count` bytes from the current position; false on an error or an early end.
  bool read_exactly(void *buffer, std::size_t count);

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string refusal_;
  std::string open_error_;
};

// The whole text of the regular file `path`. Throws std::runtime_error with failure()'s
// message when it does not open, and "Failed to read file:\"<path>\"." when it cannot be read.
std::string read_whole_file(const std::string &path);

} // namespace vortiq
