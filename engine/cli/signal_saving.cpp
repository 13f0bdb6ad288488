// `save complex`: one raw file of little-endian float32 (real, imaginary) pairs per receive
// channel; `save ismrmrd`: one MRD file. Every file is replaced as replace_file.hpp says: a
// failure or an interruption leaves either the old file or the complete new one.
#include "cli/signal_saving.hpp"

#include "common/replace_file.hpp"
#include "common/stop_signal.hpp"

#include <bit>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>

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

} // namespace

void save_complex(const std::vector<Signal> &signals, const std::string &path) {
  StopSignalScope stop_signals;
  for (std::size_t channel = 0; channel < signals.size(); ++channel) {
    const std::string name = channel_file_name(path, channel);
    if (signals.size() > 1 && name == path)
      throw std::runtime_error("Failed to save file:\"" + path + "\".\nThe phantom has " +
                               std::to_string(signals.size()) +
                               " receive channels: the path needs \"${CHANNEL}\" so that each "
                               "channel gets its own file.");
    const AlignedVector<float> pairs = single_precision_pairs(signals[channel]);
    create_parent(name);
    FileReplacement file(name.c_str());
    if (!file.write(pairs.data(), pairs.size() * sizeof(float)) || !file.commit())
      throw_save_failure(name, file.failure());
  }
}

void save_ismrmrd(const IsmrmrdScan &scan, const std::string &path) {
  if (path.find(channel_placeholder) != std::string::npos)
    throw save_error(path, "One ISMRMRD file holds every receive channel: the path must not "
                           "contain \"${CHANNEL}\".");
  StopSignalScope stop_signals;
  create_parent(path);
  // The file is built whole in memory and renamed into place; in a FIFO or a device it would
  // be no HDF5 file a tool could open.
  FileReplacement file(path.c_str(), FileReplacement::SpecialFiles::refused);
  if (file.failure().not_regular)
    throw save_error(path, "It is not a regular file: an ISMRMRD file is written whole and "
                           "renamed into place.");
  if (!file.ok())
    throw_save_failure(path, file.failure());
  bool written = false;
  try {
    with_ismrmrd_bytes(scan, path, [&](std::span<const unsigned char> bytes) {
      written = file.write(bytes.data(), bytes.size()) && file.commit();
    });
  } catch (const std::runtime_error &e) {
    throw save_error(path, e.what()); // the replacement is abandoned
  }
  if (!written)
    throw_save_failure(path, file.failure());
}

} // namespace vortiq
