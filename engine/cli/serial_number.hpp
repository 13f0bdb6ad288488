#pragma once
// The simulation serial number kept across runs in "vortiq.ini" in the working directory.
// Several engines may share one folder: each run's number is taken under a lock on the file,
// from what the file holds at that moment, and the new text replaces the file in one rename,
// so no run's number is lost or handed out twice and a reader never sees a half-written file.

#include <cstdint>
#include <istream>

namespace vortiq {

// The value of the last line of the form "serial_id = <digits>" (white space around the line
// and the "=" allowed). A number that does not fit a signed 32-bit integer is not a serial
// number: such a line is ignored like any other non-matching line. Returns `current` when no
// line matches.
std::int32_t parse_serial_number(std::istream &text, std::int32_t current);

// Reads "vortiq.ini"; a missing or unreadable file leaves 0.
std::int32_t read_serial_number();

// Counts one run: under the lock, reads the number the file holds (`current` when the file is
// missing or holds none), writes the next one and returns it. Failures to lock, read or write
// are silent: the result then follows `current`.
std::int32_t count_run_in_serial_file(std::int32_t current);

// The serial number after one more run; wraps from the largest value back to 0 so that it
// stays a number the file can hold and be read back from.
std::int32_t next_serial_number(std::int32_t serial_id);

} // namespace vortiq
