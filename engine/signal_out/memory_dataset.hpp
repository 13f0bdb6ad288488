#pragma once
// An ISMRMRD dataset built in memory by HDF5's core driver without a backing store, so that
// neither library writes to disk. A disk write that failed inside them (a full disk, a
// file-size limit) left the library's dataset open and its file unclosable, and HDF5 crashed
// closing it at exit; the finished file's bytes are written by the engine's own writer
// instead, which reports such failures like those of any other file.

#include <ismrmrd/ismrmrd.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace vortiq {

class MemoryDataset {
public:
  // `name` names the file in the libraries' reports; `expected_bytes` is a guess of the
  // file's size, which sets how the memory grows. Throws std::runtime_error on failure, as do
  // the other operations, with the libraries' reason.
  MemoryDataset(const std::string &name, std::size_t expected_bytes);
  ~MemoryDataset();
  MemoryDataset(const MemoryDataset &) = delete;
  MemoryDataset &operator=(const MemoryDataset &) = delete;

  void write_header(const std::string &xml);
  void append(const ISMRMRD::Acquisition &acquisition);
  // The HDF5 file's bytes as it stands, where HDF5 keeps them: valid until the next change.
  std::span<const unsigned char> bytes();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace vortiq
