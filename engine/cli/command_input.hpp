#pragma once
// The command stream of `vortiq FILE...`: the files read in turn as one stream, as if
// concatenated ("-" stands for standard input).

#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace vortiq {

class CommandInput : public std::streambuf {
public:
  // Opens every file first, so that a missing one is reported before any command runs:
  // throws "Failed to read command file:"<path>"." for a file that cannot be opened.
  explicit CommandInput(const std::vector<std::string> &paths);

protected:
  int_type underflow() override;

private:
  std::vector<std::unique_ptr<std::ifstream>> files_;
  std::vector<std::streambuf *> sources_; // in reading order
  std::size_t current_ = 0;
  char buffer_[1 << 16];
};

} // namespace vortiq
