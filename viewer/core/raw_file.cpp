#include "raw_file.hpp"

#include "common/replace_file.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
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

SaveResult write_raw_files(const std::filesystem::path &folder,
                           std::span<const WriteTarget> files) {
  using vortiq::FileReplacement;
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

  // Declared after the folder, so that every replacement is done with it before it closes.
  std::array<std::optional<FileReplacement>, max_files> replacements;
  const auto failed = [&](SaveStatus status, std::size_t i) {
    const vortiq::ReplaceFailure &failure = replacements[i]->failure();
    return SaveResult{status, files[i].file_name, failure.interrupted ? EINTR : failure.error};
  };
  // Every file is placed and opened before any is written, so that a name that cannot be
  // written fails the save before it has touched anything.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!replacements[i]
             .emplace(files[i].file_name, FileReplacement::SpecialFiles::written_in_place,
                      folder_fd)
             .ok())
      return failed(SaveStatus::CannotOpen, i);
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!replacements[i]->write(files[i].data.data(), files[i].data.size_bytes()) ||
        !replacements[i]->finish())
      return failed(SaveStatus::CannotWrite, i);
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!replacements[i]->commit())
      return failed(SaveStatus::CannotWrite, i);
  return {};
}

} // namespace kview
