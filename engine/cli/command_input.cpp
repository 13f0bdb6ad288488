#include "cli/command_input.hpp"

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace vortiq {

CommandInput::CommandInput(const std::vector<std::string> &paths) {
  for (const std::string &path : paths) {
    if (path == "-") {
      sources_.push_back(std::cin.rdbuf());
      continue;
    }
    std::error_code ignored;
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (std::filesystem::is_directory(path, ignored) || !file->is_open())
      throw std::runtime_error("Failed to read command file:\"" + path + "\".");
    sources_.push_back(file->rdbuf());
    files_.push_back(std::move(file));
  }
}

CommandInput::int_type CommandInput::underflow() {
  while (current_ < sources_.size()) {
    const std::streamsize got = sources_[current_]->sgetn(buffer_, sizeof buffer_);
    if (got > 0) {
      setg(buffer_, buffer_, buffer_ + got);
      return traits_type::to_int_type(buffer_[0]);
    }
    ++current_;
  }
  return traits_type::eof();
}

} // namespace vortiq
