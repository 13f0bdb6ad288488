#include "config_guess.hpp"

namespace kview {

std::vector<NamedConfig> configs_for_file_size(std::uintmax_t bytes) {
  std::vector<NamedConfig> fitting;
  for (const NamedConfig &entry : catalogue())
    if (entry.config->raw_file_bytes() == bytes)
      fitting.push_back(entry);
  return fitting;
}

} // namespace kview
