#include "mpi/failure_record.hpp"

#include "common/byte_stream.hpp"
#include "common/errors.hpp"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace vortiq {

namespace {
enum class FailureKind : std::uint8_t { error, out_of_memory, run_failed, interrupted };
} // namespace

std::string failure_record(std::exception_ptr failure) {
  ByteWriter w;
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted &e) {
    w.number(static_cast<std::uint8_t>(FailureKind::interrupted));
    w.number<std::int32_t>(e.signal_number);
    w.text(e.what());
  } catch (const RunFailed &e) {
    w.number(static_cast<std::uint8_t>(FailureKind::run_failed));
    w.number(e.samples_held);
    w.number(e.samples_expected);
    w.text(e.what());
  } catch (const std::bad_alloc &) {
    w.number(static_cast<std::uint8_t>(FailureKind::out_of_memory));
  } catch (const std::exception &e) {
    w.number(static_cast<std::uint8_t>(FailureKind::error));
    w.text(e.what());
  } catch (...) {
    w.number(static_cast<std::uint8_t>(FailureKind::error));
    w.text("Unknown failure.");
  }
  return w.take();
}

void throw_failure(std::string_view record) {
  ByteReader r(record, "failure record");
  switch (static_cast<FailureKind>(r.number<std::uint8_t>())) {
  case FailureKind::interrupted: {
    const auto signal_number = r.number<std::int32_t>();
    throw Interrupted(r.text(), signal_number);
  }
  case FailureKind::run_failed: {
    const auto held = r.number<std::uint64_t>(), expected = r.number<std::uint64_t>();
    throw RunFailed(r.text(), held, expected);
  }
  case FailureKind::out_of_memory:
    throw std::bad_alloc();
  case FailureKind::error:
    throw std::runtime_error(r.text());
  }
  throw std::runtime_error("Damaged failure record.");
}

bool is_interruption(std::string_view record) {
  return !record.empty() && static_cast<FailureKind>(record[0]) == FailureKind::interrupted;
}

int interruption_signal(std::exception_ptr failure) {
  if (!failure)
    return 0;
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted &e) {
    return e.signal_number;
  } catch (...) {
    return 0;
  }
}

} // namespace vortiq
