// Replacing a file: what a replacement reaches through links, what it keeps on every failure
// (the previous file whole, no temporary file), and the nodes it writes in place.

#include "common/errors.hpp"
#include "common/replace_file.hpp"
#include "common/stop_signal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq {
namespace {

namespace fs = std::filesystem;
using ::testing::ThrowsMessage;

class Folder {
public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "vortiq-replace-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }
  // Every name in the folder tree, so that a temporary file left anywhere shows.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(path_))
      found.push_back(entry.path().lexically_relative(path_).string());
    std::sort(found.begin(), found.end());
    return found;
  }

private:
  fs::path path_;
};

std::string text_in(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Where the new contents land, for a table of names a replacement may be handed; links stay
// links and no temporary file is left.
TEST(ReplaceFile, ReachesTheTargetAndKeepsLinksAndPermissions) {
  struct Case {
    const char *what;
    std::function<void(const Folder &)> setup;
    const char *name, *lands_in;
    std::vector<std::string> after; // every name in the folder afterwards
  };
  const Case cases[] = {
      {"a new name", [](const Folder &) {}, "new.raw", "new.raw", {"new.raw"}},
      {"an existing file",
       [](const Folder &f) { write_text(f / "old.raw", "previous"); },
       "old.raw",
       "old.raw",
       {"old.raw"}},
      {"a chain of relative links, each from its own folder",
       [](const Folder &f) {
         fs::create_directory(f / "data");
         write_text(f / "data/target.raw", "previous");
         fs::create_symlink("target.raw", f / "data/hop.raw");
         fs::create_symlink("data/hop.raw", f / "chain.raw");
       },
       "chain.raw",
       "data/target.raw",
       {"chain.raw", "data", "data/hop.raw", "data/target.raw"}},
      {"an absolute link",
       [](const Folder &f) {
         write_text(f / "target.raw", "previous");
         fs::create_symlink(f / "target.raw", f / "absolute.raw");
       },
       "absolute.raw",
       "target.raw",
       {"absolute.raw", "target.raw"}},
      {"a dangling link: its target is created",
       [](const Folder &f) { fs::create_symlink("made.raw", f / "dangling.raw"); },
       "dangling.raw",
       "made.raw",
       {"dangling.raw", "made.raw"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    c.setup(folder);
    replace_file(folder / c.name, std::string_view("new contents"));
    EXPECT_EQ(text_in(folder / c.lands_in), "new contents");
    EXPECT_EQ(folder.names(), c.after);
    EXPECT_EQ(fs::is_symlink(folder / c.name), std::string(c.name) != c.lands_in);
  }
  Folder folder;
  write_text(folder / "private.raw", "previous");
  fs::permissions(folder / "private.raw", fs::perms::owner_read | fs::perms::owner_write);
  replace_file(folder / "private.raw", std::string_view("new"));
  EXPECT_EQ(fs::status(folder / "private.raw").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// The file-size limit for one scope; the soft limit goes back to what it was.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
  rlimit saved_{};
};

// Every failure names its cause and leaves the folder as it was: the previous file whole, no
// temporary file. The file-size limit fails the write instead of killing the process.
TEST(ReplaceFile, FailuresLeaveThePreviousFileWhole) {
  struct Case {
    const char *what;
    std::function<void(const Folder &)> setup;
    const char *name;
    std::size_t size;
    const char *reason;
  };
  const Case cases[] = {
      {"a folder", [](const Folder &f) { fs::create_directory(f / "taken"); }, "taken", 8,
       "rename: Is a directory"},
      {"a link loop", [](const Folder &f) { fs::create_symlink("loop", f / "loop"); }, "loop", 8,
       "readlink: Too many levels of symbolic links"},
      {"a missing folder", [](const Folder &) {}, "gone/x.raw", 8, "No such file or directory"},
      {"the file-size limit", [](const Folder &) {}, "kept.raw", 1 << 20, "write: File too large"},
      {"a full disk (a link to /dev/full, written in place)",
       [](const Folder &f) { fs::create_symlink("/dev/full", f / "full.raw"); }, "full.raw", 8,
       "write: No space left on device"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    write_text(folder / "kept.raw", "previous");
    c.setup(folder);
    const std::vector<std::string> before = folder.names();
    const std::string contents(c.size, 'x');
    const FileSizeLimit limit(c.reason == std::string("write: File too large") ? 64
                                                                               : RLIM_INFINITY);
    EXPECT_THAT([&] { replace_file(folder / c.name, contents); },
                ThrowsMessage<std::runtime_error>("Failed to save file:\"" + folder / c.name +
                                                  "\".\n" + c.reason));
    EXPECT_EQ(text_in(folder / "kept.raw"), "previous");
    EXPECT_EQ(folder.names(), before);
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// A FIFO is written in place, not replaced by a regular file, unless the writer refuses it (a
// file that must be whole, such as HDF5).
TEST(ReplaceFile, AFifoIsWrittenInPlaceOrRefused) {
  Folder folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = text_in(folder / "fifo"); });
  replace_file(folder / "fifo", std::string_view("through the pipe"));
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(folder / "fifo"));

  const FileReplacement refused((folder / "fifo").c_str(), FileReplacement::SpecialFiles::refused);
  EXPECT_TRUE(refused.failure().not_regular);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"fifo"});
}

// Nothing reaches the name before the commit. What an earlier process of the same number left
// at the temporary name (a file, or a link planted there) is removed, never written through.
TEST(ReplaceFile, NothingReachesTheNameBeforeTheCommit) {
  Folder folder;
  write_text(folder / "kept.raw", "previous");
  write_text(folder / "elsewhere.raw", "untouched");
  const std::string temporary = folder / "kept.raw" + ".part-" + std::to_string(::getpid());
  for (const bool commit : {false, true}) {
    fs::create_symlink(folder / "elsewhere.raw", temporary);
    FileReplacement file((folder / "kept.raw").c_str());
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(text_in(folder / "kept.raw"), "previous");
    if (commit) {
      ASSERT_TRUE(file.commit());
    }
  }
  EXPECT_EQ(text_in(folder / "kept.raw"), "new");
  EXPECT_EQ(text_in(folder / "elsewhere.raw"), "untouched");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"elsewhere.raw", "kept.raw"}));
}

// SIGINT or SIGTERM inside a stop scope abandons the replacement; outside every scope a flag
// left by an earlier scope stops nothing.
TEST(ReplaceFile, AnInterruptAbandonsTheReplacementOnlyInsideAScope) {
  for (const auto &[signal_number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}}) {
    Folder folder;
    write_text(folder / "kept.raw", "previous");
    {
      const StopSignalScope command;
      std::raise(signal_number);
      EXPECT_THAT([&] { replace_file(folder / "kept.raw", std::string_view("new")); },
                  ThrowsMessage<Interrupted>(std::string("Saving interrupted by ") + name + "."));
      EXPECT_EQ(text_in(folder / "kept.raw"), "previous");
      EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.raw"});
    }
    ASSERT_NE(StopSignalScope::requested(), 0);
    FileReplacement file((folder / "kept.raw").c_str());
    ASSERT_TRUE(file.write("new", 3));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(text_in(folder / "kept.raw"), "new");
  }
}

} // namespace
} // namespace vortiq
