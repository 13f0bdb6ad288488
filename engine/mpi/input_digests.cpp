#include "mpi/input_digests.hpp"

#include "common/byte_stream.hpp"

namespace vortiq {

std::vector<InputDigest> input_digests(std::uint64_t sequence_digest, const MapDigests &maps) {
  std::vector<InputDigest> inputs{{"The compiled sequence", false, sequence_digest}};
  for (const MapDigest &m : maps)
    inputs.push_back({"Map file:\"" + m.file_name + "\"", true, m.digest});
  return inputs;
}

std::string digests_record(const std::vector<InputDigest> &inputs) {
  ByteWriter w;
  w.number<std::uint64_t>(inputs.size());
  for (const InputDigest &input : inputs)
    w.number(input.digest);
  return w.take();
}

std::optional<std::string> input_difference(const std::vector<InputDigest> &own,
                                            std::string_view leader_record, int rank,
                                            const std::vector<std::string> &hosts) {
  const auto on = [&hosts](int r) {
    return "rank " + std::to_string(r) + " on host \"" + hosts.at(static_cast<std::size_t>(r)) +
           "\"";
  };
  ByteReader r(leader_record, "input digests");
  const auto count = r.number<std::uint64_t>();
  if (count != own.size())
    return "The inputs of " + on(rank) + " are not those of " + on(0) + ": " +
           std::to_string(own.size()) + " against " + std::to_string(count) + ".";
  for (const InputDigest &input : own)
    if (r.number<std::uint64_t>() != input.digest)
      return input.name + " differs between " + on(0) + " and " + on(rank) +
             (input.map ? ": every host must hold the same map files." : ".");
  r.finish();
  return std::nullopt;
}

} // namespace vortiq
