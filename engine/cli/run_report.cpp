#include "cli/run_report.hpp"

#include <ostream>

namespace vortiq {

void RunReport::info(InfoSource source, const std::string &text) {
  if (quiet_ && source == InfoSource::sequence)
    return;
  out_ << "info " << text << '\n' << std::flush;
}

void RunReport::progress(const RunProgress &progress) {
  if (line_)
    line_->report(progress);
}

} // namespace vortiq
