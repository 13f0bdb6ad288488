#include "mpi/address_space.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

namespace vortiq {

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// A positive count from the environment, or `fallback`.
int environment_count(const char *name, int fallback) {
  const char *text = std::getenv(name);
  if (!text)
    return fallback;
  const std::string_view view(text);
  int value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  return error == std::errc() && end == view.data() + view.size() && value >= 0 ? value : fallback;
}

std::string mib_text(std::uint64_t bytes) { return std::to_string(bytes / mib) + " MiB"; }

} // namespace

std::uint64_t address_space_needed(int ranks_on_host) {
  const auto ranks = static_cast<std::uint64_t>(ranks_on_host < 1 ? 1 : ranks_on_host);
  return 512 * mib + 8 * mib * ranks;
}

std::optional<std::string> address_space_refusal(std::optional<std::uint64_t> limit,
                                                 int ranks_on_host, int rank,
                                                 const std::string &host) {
  const std::uint64_t needed = address_space_needed(ranks_on_host);
  if (!limit || *limit >= needed)
    return std::nullopt;
  const std::string who = rank >= 0 ? "rank " + std::to_string(rank) : "vortiq-mpi";
  const int ranks = ranks_on_host < 1 ? 1 : ranks_on_host;
  return "The address space of " + who + " on host \"" + host + "\" is limited to " +
         mib_text(*limit) + " (ulimit -v); vortiq-mpi needs at least " + mib_text(needed) +
         " with " + std::to_string(ranks) + (ranks == 1 ? " rank" : " ranks") +
         " on the host, or the MPI start-up can hang. Raise the limit.";
}

std::optional<std::string> address_space_refusal() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0)
    std::strcpy(host, "unknown");
  return address_space_refusal(static_cast<std::uint64_t>(limit.rlim_cur),
                               environment_count("OMPI_COMM_WORLD_LOCAL_SIZE", 1),
                               environment_count("OMPI_COMM_WORLD_RANK", -1), host);
}

} // namespace vortiq
