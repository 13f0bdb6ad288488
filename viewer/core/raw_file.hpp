#pragma once
// Reading a raw k-space file into the input buffer and writing raw result arrays, with
// plain file-descriptor calls: nothing is allocated, so repeated reconstructions stay
// allocation-free.

#include <cstddef>
#include <filesystem>
#include <span>

namespace kview {

enum class ReadStatus {
  Complete,   // the file held at least the expected bytes (any excess is ignored)
  Short,      // the file ended early; the rest of the buffer was set to zero
  CannotOpen, // the file could not be opened; the buffer is unchanged
  CannotRead, // a read failed (for example the path is a folder); the buffer is undefined
};

struct ReadResult {
  ReadStatus status = ReadStatus::CannotOpen;
  std::size_t bytes_read = 0;     // bytes taken from the file, at most the buffer's size
  std::size_t bytes_expected = 0; // the buffer's size in bytes
  int error_code = 0;             // errno of a failed open or read
};

// Contract: fills `buffer` with the first buffer.size() floats of the file at `path`
// (little-endian IEEE 754, the machine's own order), zeroing whatever a short file leaves
// unfilled, including the tail of a float cut off by the end of the file.
ReadResult read_raw_floats(const std::filesystem::path &path, std::span<float> buffer);

struct WriteTarget {
  const char *file_name;
  std::span<const float> data;
};

enum class SaveStatus { Saved, CannotOpen, CannotWrite };

struct SaveResult {
  SaveStatus status = SaveStatus::Saved;
  const char *file_name = nullptr; // the file that failed; null when the folder did
  int error_code = 0;
};

// Contract: writes every target's data to its file in `folder` (empty: the current working
// directory), each replaced as the kit replaces every file it writes (common/replace_file.hpp:
// beside its name, then renamed; links followed; FIFOs and devices written in place; a
// file-size limit fails the write instead of ending the process). Every file is renamed into
// place only after all have been written in full and flushed, so a failure leaves the previous
// files whole and no temporary behind. A name that cannot be created (a folder, a link into a
// missing folder, no permission) fails before anything is written. A short or failed write is
// reported, not ignored. Allocates nothing.
SaveResult write_raw_files(const std::filesystem::path &folder, std::span<const WriteTarget> files);

} // namespace kview
