// `save complex`: file names per channel, the byte layout, directory creation, replacement of
// an existing file, and the failures.
#include "cli/signal_saving.hpp"
#include "common/errors.hpp"
#include "common/stop_signal.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

namespace vortiq::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;
namespace fs = std::filesystem;

Signal signal_of(std::initializer_list<std::complex<double>> samples) {
  return Signal(samples.begin(), samples.end());
}

std::vector<float> floats_in(const std::string &path) {
  const std::vector<char> bytes = read_bytes(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

TEST(SaveComplex, OneChannelWritesFloat32PairsUnderThePath) {
  TempDir dir;
  const std::string path = dir.file("signal.raw");
  save_complex({signal_of({{0.1, -2.5}, {3, 4}})}, path);
  EXPECT_EQ(read_bytes(path).size(), 16u);
  EXPECT_EQ(floats_in(path), (std::vector<float>{0.1f, -2.5f, 3.0f, 4.0f}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  save_complex({signal_of({{7, 8}})}, path); // an existing file is replaced
  EXPECT_EQ(floats_in(path), (std::vector<float>{7.0f, 8.0f}));
  save_complex({Signal{}}, path); // no samples: an empty file
  EXPECT_EQ(read_bytes(path).size(), 0u);
}

TEST(SaveComplex, ChannelPlaceholderNamesEachFileAndDirectoriesAreCreated) {
  TempDir dir;
  const std::string path = dir.file("run/ch${CHANNEL}/signal_${CHANNEL}.raw");
  save_complex({signal_of({{1, 2}}), signal_of({{3, 4}, {5, 6}})}, path);
  EXPECT_EQ(floats_in(dir.file("run/ch0/signal_0.raw")), (std::vector<float>{1, 2}));
  EXPECT_EQ(floats_in(dir.file("run/ch1/signal_1.raw")), (std::vector<float>{3, 4, 5, 6}));
  save_complex({}, dir.file("none.raw")); // no receive channel: nothing, no error
  EXPECT_FALSE(fs::exists(dir.file("none.raw")));
}

TEST(SaveComplex, SeveralChannelsNeedThePlaceholder) {
  TempDir dir;
  const std::string path = dir.file("signal.raw");
  EXPECT_THAT(
      [&] {
        save_complex({Signal{}, Signal{}}, path);
      },
      ThrowsMessage<std::runtime_error>(::testing::AllOf(
          StartsWith("Failed to save file:\"" + path + "\".\n"), HasSubstr("\"${CHANNEL}\""))));
  EXPECT_FALSE(fs::exists(path));
}

TEST(SaveComplex, FailuresNameTheFileAndTheCause) {
  TempDir dir;
  const std::string blocker = dir.file("plain");
  write_floats(blocker, {1});
  const std::string below_file = blocker + "/signal.raw";
  EXPECT_THAT(
      [&] {
        save_complex({signal_of({{1, 1}})}, below_file);
      },
      ThrowsMessage<std::runtime_error>(
          StartsWith("Failed to save file:\"" + below_file + "\".\n")));
  const std::string deeper = blocker + "/sub/signal.raw"; // creating "plain/sub" fails
  EXPECT_THAT(
      [&] {
        save_complex({signal_of({{1, 1}})}, deeper);
      },
      ThrowsMessage<std::runtime_error>(
          StartsWith("Failed to save file:\"" + deeper + "\".\ncreate_directories: ")));
  fs::create_directory(dir.file("taken"));
  EXPECT_THAT(
      [&] {
        save_complex({signal_of({{1, 1}})}, dir.file("taken"));
      },
      ThrowsMessage<std::runtime_error>(HasSubstr("rename: ")));
  // A failed save leaves no partial file behind.
  for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".part-")));
}

// An interrupt during a save (here already pending when it starts, inside the command's stop
// scope) ends it: the previous file stays whole and the temporary one is removed.
TEST(SaveComplex, AnInterruptKeepsThePreviousFileAndRemovesTheTemporaryOne) {
  for (const auto &[signal_number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
    TempDir dir;
    const std::string path = dir.file("signal.raw");
    write_floats(path, {1, 2});
    StopSignalScope command;
    std::raise(signal_number);
    EXPECT_THAT(
        [&] {
          save_complex({signal_of({{7, 8}, {9, 10}})}, path);
        },
        ThrowsMessage<Interrupted>(std::string("Saving interrupted by ") + name + "."));
    EXPECT_EQ(floats_in(path), (std::vector<float>{1, 2}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A link is followed and its target replaced (the link stays); a node that is not a regular
// file is written in place.
TEST(SaveComplex, LinksAreFollowedAndDevicesWrittenInPlace) {
  TempDir dir;
  fs::create_directory(dir.file("data"));
  write_floats(dir.file("data/target.raw"), {1});
  fs::create_symlink("data/target.raw", dir.file("link.raw"));
  save_complex({signal_of({{3, 4}})}, dir.file("link.raw"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link.raw")));
  EXPECT_EQ(floats_in(dir.file("data/target.raw")), (std::vector<float>{3, 4}));
  fs::create_symlink("/dev/null", dir.file("null.raw"));
  save_complex({signal_of({{3, 4}})}, dir.file("null.raw"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(dir.file("null.raw")));
  fs::create_symlink("loop.raw", dir.file("loop.raw"));
  EXPECT_THAT(
      [&] {
        save_complex({signal_of({{3, 4}})}, dir.file("loop.raw"));
      },
      ThrowsMessage<std::runtime_error>(
          StartsWith("Failed to save file:\"" + dir.file("loop.raw") + "\".\n")));
}

} // namespace
} // namespace vortiq::testing
