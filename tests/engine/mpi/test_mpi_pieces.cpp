// The parts of vortiq-mpi that need no MPI job: the address-space check made before MPI
// starts, the comparison of the ranks' input digests, and the rank watch's judgement and line.
#include "mpi/address_space.hpp"
#include "mpi/input_digests.hpp"
#include "mpi/rank_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vortiq {
namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

TEST(AddressSpace, LimitsBelowTheNeedAreRefusedByName) {
  EXPECT_EQ(address_space_needed(2), 528 * mib);
  EXPECT_EQ(address_space_needed(32), 768 * mib);
  EXPECT_EQ(address_space_needed(0), address_space_needed(1)); // an unknown count is one rank
  const struct {
    std::optional<std::uint64_t> limit;
    int ranks, rank;
    std::optional<std::string> refusal;
  } cases[] = {
      {std::nullopt, 2, 1, std::nullopt},
      {528 * mib, 2, 1, std::nullopt},
      {std::uint64_t{1} << 40, 64, 3, std::nullopt},
      {120000000, 2, 1,
       "The address space of rank 1 on host \"node7\" is limited to 114 MiB (ulimit -v); "
       "vortiq-mpi needs at least 528 MiB with 2 ranks on the host, or the MPI start-up can "
       "hang. Raise the limit."},
      {528 * mib - 1, 2, 0,
       "The address space of rank 0 on host \"node7\" is limited to 527 MiB (ulimit -v); "
       "vortiq-mpi needs at least 528 MiB with 2 ranks on the host, or the MPI start-up can "
       "hang. Raise the limit."},
      {0, 0, -1,
       "The address space of vortiq-mpi on host \"node7\" is limited to 0 MiB (ulimit -v); "
       "vortiq-mpi needs at least 520 MiB with 1 rank on the host, or the MPI start-up can "
       "hang. Raise the limit."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(address_space_refusal(c.limit, c.ranks, c.rank, "node7"), c.refusal)
        << c.limit.value_or(0);
}

TEST(InputDigests, TheFirstInputThatDiffersFromRankZerosIsNamed) {
  const std::vector<std::string> hosts{"a", "b", "c"};
  const MapDigests maps{{"maps/pd.raw", 11}, {"maps/b0.raw", 12}};
  const std::string leader = digests_record(input_digests(7, maps));
  const struct {
    const char *what;
    std::vector<InputDigest> own;
    std::optional<std::string> difference;
  } cases[] = {
      {"the same", input_digests(7, maps), std::nullopt},
      {"other names, same data", input_digests(7, {{"/x/pd.raw", 11}, {"/x/b0.raw", 12}}),
       std::nullopt},
      {"one map", input_digests(7, {{"maps/pd.raw", 11}, {"maps/b0.raw", 13}}),
       "Map file:\"maps/b0.raw\" differs between rank 0 on host \"a\" and rank 2 on host \"c\": "
       "every host must hold the same map files."},
      {"the sequence first", input_digests(8, {{"maps/pd.raw", 10}, {"maps/b0.raw", 12}}),
       "The compiled sequence differs between rank 0 on host \"a\" and rank 2 on host \"c\"."},
      {"another count", input_digests(7, {{"maps/pd.raw", 11}}),
       "The inputs of rank 2 on host \"c\" are not those of rank 0 on host \"a\": 2 against 3."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(input_difference(c.own, leader, 2, hosts), c.difference) << c.what;
  EXPECT_THROW(input_difference(input_digests(7, maps), leader.substr(0, 12), 1, hosts),
               std::runtime_error);
}

TEST(RankWatch, RanksSilentLongerThanTheLimitAreLost) {
  using namespace std::chrono_literals;
  const RankWatch::Clock::time_point t0{};
  const auto now = t0 + 1000ms;
  // Rank 0 never beats; rank 4 ended its beats before going silent.
  const std::vector<RankWatch::Clock::time_point> last{t0, now - 100ms, now - 401ms, now - 400ms,
                                                       t0};
  const std::vector<bool> ended{true, false, false, false, true};
  EXPECT_EQ(silent_ranks(last, ended, now, 400ms), std::vector<int>{2});
  EXPECT_EQ(silent_ranks(last, ended, now, 50ms), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(silent_ranks({t0}, {true}, now, 0ms), std::vector<int>{});
}

TEST(RankWatch, TheLineNamesEveryLostRankWithItsHost) {
  const std::vector<std::string> hosts{"a", "b", "c", "d"};
  const struct {
    std::vector<int> ranks;
    bool simulating;
    const char *line;
  } cases[] = {
      {{1},
       true,
       "Rank 1 on host \"b\" stopped during the simulation: the MPI job ends, and its signal is "
       "not saved."},
      {{1, 3},
       false,
       "Rank 1 on host \"b\" and rank 3 on host \"d\" stopped: the MPI job ends before the "
       "remaining commands."},
      {{1, 2, 3},
       true,
       "Rank 1 on host \"b\", rank 2 on host \"c\" and rank 3 on host \"d\" stopped during the "
       "simulation: the MPI job ends, and its signal is not saved."},
  };
  for (const auto &c : cases)
    EXPECT_EQ(lost_ranks_line(c.ranks, hosts, c.simulating), c.line);
}

} // namespace
} // namespace vortiq
