#pragma once
// A failure as a record, so that every rank can throw the one that happened on another: an
// interruption (with its signal), a run that ended early (with its sample counts), an
// allocation failure or any other error (with its message).

#include <exception>
#include <string>
#include <string_view>

namespace vortiq {

std::string failure_record(std::exception_ptr failure);
// Throws the failure of a record made by failure_record.
[[noreturn]] void throw_failure(std::string_view record);
bool is_interruption(std::string_view record);

// The signal that interrupted a run (Interrupted), or 0.
int interruption_signal(std::exception_ptr failure);

} // namespace vortiq
