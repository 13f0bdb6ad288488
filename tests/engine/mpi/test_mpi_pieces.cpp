// The parts of vortiq-mpi that need no MPI job: the comparison of the ranks' input digests.
#include "mpi/input_digests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vortiq {
namespace {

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

} // namespace
} // namespace vortiq
