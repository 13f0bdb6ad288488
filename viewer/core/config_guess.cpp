#include "config_guess.hpp"

#include <algorithm>

namespace kview {

std::vector<NamedConfig> configs_for_file_size(std::uintmax_t bytes) {
  std::vector<NamedConfig> fitting;
  for (const NamedConfig &entry : catalogue())
    if (entry.config->raw_file_bytes() == bytes)
      fitting.push_back(entry);
  std::sort(fitting.begin(), fitting.end(),
            [](const NamedConfig &a, const NamedConfig &b) { return a.name < b.name; });
  return fitting;
}

} // namespace kview
