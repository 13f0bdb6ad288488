// `save complex`: one raw file of little-endian float32 (real, imaginary) pairs per receive
// channel. Each file is written beside its final name and renamed into place, so a failure or
// an interruption leaves either the old file or the complete new one. A symbolic link is
// followed and its target replaced; a FIFO or a device is written in place.
#include "cli/signal_saving.hpp"

#include "common/output_file.hpp"
#include "solver/stop_signal.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq {

namespace {

static_assert(std::endian::native == std::endian::little,
              "signal files are little-endian and written without byte swapping");

constexpr std::string_view channel_placeholder = "${CHANNEL}";

// Every "${CHANNEL}" replaced by the channel index, scanning on after each inserted number.
std::string channel_file_name(const std::string &path, std::size_t channel) {
  const std::string index = std::to_string(channel);
  std::string name;
  std::size_t from = 0;
  for (std::size_t at; (at = path.find(channel_placeholder, from)) != std::string::npos;
       from = at + channel_placeholder.size())
    name.append(path, from, at - from).append(index);
  return name.append(path, from, std::string::npos);
}

// The name without its last component and the separators before it ("/" and "\" both
// separate); a root prefix stays.
std::string parent_of(const std::string &name) {
  const std::size_t last = name.find_last_of("/\\");
  if (last == std::string::npos)
    return {};
  const std::size_t end = name.find_last_not_of("/\\", last);
  if (end == std::string::npos)
    return name.substr(0, 1);
  return name.substr(0, end + 1);
}

std::runtime_error save_error(const std::string &name, const std::string &reason) {
  return std::runtime_error("Failed to save file:\"" + name + "\".\n" + reason);
}

void create_parent(const std::string &name) {
  const std::string parent = parent_of(name);
  if (parent.empty())
    return;
  std::error_code ec;
  const bool exists = std::filesystem::exists(parent, ec);
  if (ec)
    throw save_error(name, "exists: " + ec.message());
  if (!exists && !std::filesystem::create_directories(parent, ec) && ec)
    throw save_error(name, "create_directories: " + ec.message());
}

AlignedVector<float> single_precision_pairs(const Signal &signal) {
  AlignedVector<float> pairs(2 * signal.size());
  write_single_precision_pairs(signal, pairs.data());
  return pairs;
}

std::string temporary_name(const std::string &name) {
  return name + ".part-" + std::to_string(::getpid());
}

// Signals are written in pieces of this size, so an interrupt is noticed between them.
constexpr std::size_t bytes_per_write = std::size_t{4} << 20;

// The save's target: `name` followed through its links.
LinkTarget save_target(const std::string &name) {
  try {
    return follow_links(name);
  } catch (const std::runtime_error &e) {
    throw save_error(name, e.what());
  }
}

// The bytes of a file to write.
using FileBytes = std::span<const unsigned char>;

FileBytes bytes_of(const AlignedVector<float> &pairs) {
  return {reinterpret_cast<const unsigned char *>(pairs.data()), pairs.size() * sizeof(float)};
}

// Writes everything to `fd`; the name of the failed call and its error, or null. Stops
// between pieces when an interrupt was requested.
const char *write_all(int fd, FileBytes contents, int &error) {
  const unsigned char *bytes = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    if (StopSignalScope::requested() != 0)
      return nullptr;
    const ssize_t written = ::write(fd, bytes, std::min(left, bytes_per_write));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      return "write";
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  return nullptr;
}

// A FIFO, a device or another node that is not a regular file is written in place: replacing
// it would put a regular file where the node was (as root, even over /dev/null).
void write_in_place(const std::string &name, const LinkTarget &target, FileBytes bytes) {
  int fd;
  do
    fd = ::open(target.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    throw save_error(name, std::strerror(errno));
  int error = 0;
  const char *failed = write_all(fd, bytes, error);
  if (::close(fd) != 0 && !failed) {
    failed = "close";
    error = errno;
  }
  stop_if_requested("Saving");
  if (failed)
    throw save_error(name, std::string(failed) + ": " + std::strerror(error));
}

// Writes all bytes to a temporary file beside the target, flushes it to disk and renames it
// over the target. The temporary file is removed on failure and on an interrupt.
void write_replacing(const std::string &name, const LinkTarget &target, FileBytes bytes) {
  const std::string temporary = temporary_name(target.name);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    throw save_error(name, std::strerror(errno));
  int error = 0;
  const char *failed = write_all(fd, bytes, error);
  if (!failed && StopSignalScope::requested() == 0 && ::fsync(fd) != 0) {
    failed = "fsync";
    error = errno;
  }
  if (::close(fd) != 0 && !failed) {
    failed = "close";
    error = errno;
  }
  const bool stopped = StopSignalScope::requested() != 0;
  if (!failed && !stopped && ::rename(temporary.c_str(), target.name.c_str()) != 0) {
    failed = "rename";
    error = errno;
  }
  if (failed || stopped)
    ::unlink(temporary.c_str());
  stop_if_requested("Saving");
  if (failed)
    throw save_error(name, std::string(failed) + ": " + std::strerror(error));
}

} // namespace

void save_complex(const std::vector<Signal> &signals, const std::string &path) {
  StopSignalScope stop_signals;
  const FileSizeSignalIgnored file_size_limit_reported;
  for (std::size_t channel = 0; channel < signals.size(); ++channel) {
    const std::string name = channel_file_name(path, channel);
    if (signals.size() > 1 && name == path)
      throw std::runtime_error("Failed to save file:\"" + path + "\".\nThe phantom has " +
                               std::to_string(signals.size()) +
                               " receive channels: the path needs \"${CHANNEL}\" so that each "
                               "channel gets its own file.");
    const AlignedVector<float> pairs = single_precision_pairs(signals[channel]);
    create_parent(name);
    const LinkTarget target = save_target(name);
    if (target.exists && !S_ISREG(target.status.st_mode) && !S_ISDIR(target.status.st_mode))
      write_in_place(name, target, bytes_of(pairs));
    else
      write_replacing(name, target, bytes_of(pairs));
  }
}

void save_ismrmrd(const IsmrmrdScan &scan, const std::string &path) {
  if (path.find(channel_placeholder) != std::string::npos)
    throw save_error(path, "One ISMRMRD file holds every receive channel: the path must not "
                           "contain \"${CHANNEL}\".");
  StopSignalScope stop_signals;
  const FileSizeSignalIgnored file_size_limit_reported;
  create_parent(path);
  const LinkTarget target = save_target(path);
  // An HDF5 file cannot be streamed into a FIFO or a device, and renaming over one would
  // replace the node itself.
  if (target.exists && !S_ISREG(target.status.st_mode) && !S_ISDIR(target.status.st_mode))
    throw save_error(path, "It is not a regular file: an ISMRMRD file is written whole and "
                           "renamed into place.");
  std::optional<IsmrmrdFile> file;
  try {
    file.emplace(scan, path);
  } catch (const std::runtime_error &e) {
    throw save_error(path, e.what());
  }
  stop_if_requested("Saving");
  write_replacing(path, target, file->bytes());
}

} // namespace vortiq
