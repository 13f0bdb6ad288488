// The nineteen records, the sizes that follow from them, and the result files.

#include "configurations.hpp"
#include "reconstruction.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace kview {
namespace {

using kview::testing::ScratchFolder;

// The tests go from the static records to the files a finished volume produces. The first ones
// check the catalogue, its lookup by name and the byte counts derived from a record. The later
// ones run save_results on real scratch folders and read back what is on disk. To provoke failures
// they put folders, links or a full device where a result file belongs, then compare the folder's
// state with that before the call. Volumes that were never reconstructed serve wherever the
// content does not matter.
TEST(Configurations, AllNineteenAreConsistentAndDistinct) {
  ASSERT_EQ(catalogue().size(), 19u);
  std::set<std::string_view> names, titles;
  for (const NamedConfig &entry : catalogue()) {
    EXPECT_EQ(config_problem(*entry.config), "") << entry.name;
    EXPECT_TRUE(entry.config->title.starts_with("Image reconstruction and display for "));
    names.insert(entry.name);
    titles.insert(entry.config->title);
    const bool kview_2 = entry.name == "kview_2";
    EXPECT_EQ(entry.config->magnitude_margin, kview_2 ? 0.01 : 0.0001) << entry.name;
    EXPECT_EQ(entry.config->signed_bound, kview_2 ? 1000.0 : 100000.0) << entry.name;
  }
  EXPECT_EQ(names.size(), 19u);
  EXPECT_EQ(titles.size(), 19u);
}

// Hits are compared by address: the lookup must return the catalogue's own record, not an equal
// copy. An unknown or empty name gives null, which callers have to test for.
TEST(Configurations, FoundByProgramNameWithOrWithoutPrefix) {
  EXPECT_EQ(find_config("kview_2"), &configs::kview_2);
  EXPECT_EQ(find_config("128x128_2D_EPI"), &configs::kview_128x128_2D_EPI);
  EXPECT_EQ(find_config("kview_3"), nullptr);
  EXPECT_EQ(find_config(""), nullptr);
}

// Expected sizes for one program; result_bytes is the size of one of the four result files, not
// their sum.
struct SizeCase {
  const char *program;
  std::size_t raw_bytes;
  std::size_t result_bytes;
};

// A raw sample is a pair of floats, 8 bytes, and a result voxel one float, 4 bytes. So 256 x 256
// gives 65536 * 8 = 524288 raw and 262144 result bytes. Echo-planar breaks the two-to-one ratio:
// it reads 128 x 128 samples (131072 bytes) but shows a 256 x 256 image (262144 bytes).
const SizeCase size_cases[] = {
    {"kview_256x256_FSE_PDW", 524288, 262144},
    {"kview_128x128_2D_EPI", 131072, 262144},
    {"kview_128x128_2D_Cartesian", 131072, 65536},
    {"kview_256x256x24_FSE_T2W", 12582912, 6291456},
    {"kview_multiecho_256x256x16", 8388608, 4194304},
    {"kview_128x128x24_2D_multislice_FSE_PDW", 3145728, 1572864},
    {"kview_128x128x16_2D_multiecho", 2097152, 1048576},
    {"kview_256x256x32_3D", 16777216, 8388608},
    {"kview_128x128x32_3D", 4194304, 2097152},
    {"kview_128x128x128_3D", 16777216, 8388608},
    {"kview_256x256x256_3D", 134217728, 67108864},
};

TEST(Configurations, FileSizesFollowTheTable) {
  for (const SizeCase &c : size_cases) {
    // The lookup is dereferenced unchecked, so each name in the table must exist in the catalogue.
    const ViewerConfig &config = *find_config(c.program);
    EXPECT_EQ(config.raw_file_bytes(), c.raw_bytes) << c.program;
    EXPECT_EQ(config.result_file_bytes(), c.result_bytes) << c.program;
  }
}

// The four result files of a few configurations: their sizes, and their content being the
// volume's arrays in order.
TEST(SaveResults, WritesFourFilesOfTheTableSizes) {
  for (const char *program :
       {"kview_128x128_2D_EPI", "kview_128x128x16_2D_multiecho", "kview_256x256_FSE_T2W"}) {
    SCOPED_TRACE(program);
    ScratchFolder dir;
    const ViewerConfig &c = *find_config(program);
    Reconstruction recon(c);
    std::vector<std::complex<float>> samples(c.sample_count(), {0.5f, -0.25f});
    // One sample differs from the rest because a constant field transforms to a single peak; the
    // odd one spreads non-zero values over the image, which gives the content comparison something
    // to find.
    samples[3] = {2.0f, 1.0f};
    kview::testing::write_samples(dir / "k.flt", samples);
    ASSERT_TRUE(succeeded(recon.reconstruct(dir / "k.flt")));
    ASSERT_EQ(save_results(recon.volume(), dir.path()).status, SaveStatus::Saved);
    const std::pair<const char *, const AlignedBuffer<float> *> files[] = {
        {"abs.flt", &recon.volume().magnitude},
        {"phase.flt", &recon.volume().phase},
        {"real.flt", &recon.volume().real},
        {"imag.flt", &recon.volume().imag}};
    for (const auto &[name, array] : files) {
      // The comparison below runs over the file's own length, so a truncated file could pass it.
      // This size check is what rules that out.
      EXPECT_EQ(std::filesystem::file_size(dir / name), c.result_file_bytes()) << name;
      const std::vector<float> values = kview::testing::read_floats(dir / name);
      EXPECT_TRUE(std::equal(values.begin(), values.end(), array->data())) << name;
    }
  }
}

// With "real.flt" blocked by a folder of that name nothing is written (the earlier files
// keep their content), and nothing is printed: the result says what failed.
TEST(SaveResults, OpenFailureWritesNothingAndSaysSo) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_128x128_2D_Cartesian;
  Reconstruction recon(c);
  std::filesystem::create_directory(dir / "real.flt");
  {
    // The inner scope closes the stream, so the five bytes are on disk before the save starts.
    std::ofstream stale(dir / "abs.flt");
    stale << "stale";
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const SaveResult saved = save_results(recon.volume(), dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(saved.status, SaveStatus::CannotOpen);
  // Since abs.flt and phase.flt come earlier in the order, the checks below show that a later
  // failure has not touched them.
  EXPECT_STREQ(saved.file_name, "real.flt");
  EXPECT_EQ(save_failure_text(saved, dir.path()),
            "cannot open result file:\"" + (dir / "real.flt").string() + "\": Is a directory");
  EXPECT_EQ(std::filesystem::file_size(dir / "abs.flt"), 5u);
  EXPECT_FALSE(std::filesystem::exists(dir / "phase.flt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "imag.flt"));
}

// Lists the entries directly inside a folder. They are sorted because directory iteration has no
// defined order and the callers compare whole lists. A link appears under its own name, even when
// its target is missing.
std::vector<std::string> names_in(const std::filesystem::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A result that cannot be written, after others that can, leaves every previous result whole
// and no temporary file behind; a link keeps pointing at its replaced target.
TEST(SaveResults, FailureLeavesThePreviousResultsWhole) {
  // One way to make the last file fail, with the status and errno value that the save must report
  // for it.
  struct Case {
    const char *what;
    std::function<void(const std::filesystem::path &)> block; // makes "imag.flt" unwritable
    SaveStatus status;
    int error_code;
  };
  const Case cases[] = {
      {"imag.flt is a folder",
       [](const std::filesystem::path &d) { std::filesystem::create_directory(d / "imag.flt"); },
       SaveStatus::CannotOpen, EISDIR},
      {"imag.flt is a dangling link",
       [](const std::filesystem::path &d) {
         // The parent folder "gone" is missing as well, so the file cannot be created through the
         // link and opening gives ENOENT.
         std::filesystem::create_symlink(d / "gone" / "x.flt", d / "imag.flt");
       },
       SaveStatus::CannotOpen, ENOENT},
      {"imag.flt is a full device",
       [](const std::filesystem::path &d) {
         // The device opens normally and refuses the data afterwards, which is why this case
         // expects CannotWrite and not CannotOpen.
         std::filesystem::create_symlink("/dev/full", d / "imag.flt");
       },
       SaveStatus::CannotWrite, ENOSPC},
  };
  const ViewerConfig &c = configs::kview_128x128_FSE_PDW;
  // Two volumes with different content: the first supplies the previous results and is never
  // reconstructed, the second the results whose saving fails. Equal content would hide an
  // overwrite.
  Reconstruction first(c), second(c);
  ScratchFolder samples;
  kview::testing::write_samples(samples / "k.flt",
                                std::vector<std::complex<float>>(c.sample_count(), {1.0f, 0.5f}));
  ASSERT_TRUE(succeeded(second.reconstruct(samples / "k.flt")));
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Where the device does not exist just this case is left out; the others still run.
    if (k.error_code == ENOSPC && !std::filesystem::exists("/dev/full"))
      continue;
    ScratchFolder dir;
    ASSERT_EQ(save_results(first.volume(), dir.path()).status, SaveStatus::Saved);
    // The good save has just created imag.flt, and the blocking folder or link needs that name
    // free.
    std::filesystem::remove(dir / "imag.flt");
    k.block(dir.path());
    // Taken after blocking, so the list already holds the obstacle. A temporary file left by the
    // failed save would show up as an extra name.
    const std::vector<std::string> before = names_in(dir.path());
    const SaveResult saved = save_results(second.volume(), dir.path());
    EXPECT_EQ(saved.status, k.status);
    EXPECT_EQ(saved.error_code, k.error_code);
    EXPECT_STREQ(saved.file_name, "imag.flt");
    EXPECT_EQ(names_in(dir.path()), before);
    for (const char *name : {"abs.flt", "phase.flt", "real.flt"})
      EXPECT_EQ(std::filesystem::file_size(dir / name), c.result_file_bytes()) << name;
    // Both volumes give files of the same size, so the sizes alone cannot tell old from new; the
    // values of real.flt can.
    const std::vector<float> kept = kview::testing::read_floats(dir / "real.flt");
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), first.volume().real.data()));
  }

  // Through a link: the link stays, its target gets the new results.
  ScratchFolder dir;
  std::filesystem::create_directory(dir / "store");
  // A relative link target is resolved from the folder that holds the link, so this points into
  // the scratch folder whatever the working directory is.
  std::filesystem::create_symlink("store/abs-target.flt", dir / "abs.flt");
  {
    std::ofstream old(dir / "store" / "abs-target.flt");
    old << "old";
  }
  ASSERT_EQ(save_results(second.volume(), dir.path()).status, SaveStatus::Saved);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "abs.flt"));
  // Read from the target itself, not through the link, to prove that the data arrived there.
  const std::vector<float> through = kview::testing::read_floats(dir / "store" / "abs-target.flt");
  EXPECT_TRUE(std::equal(through.begin(), through.end(), second.volume().magnitude.data()));
  // The target must be alone in its folder: a temporary file made beside it may not remain.
  EXPECT_EQ(names_in(dir / "store"), std::vector<std::string>{"abs-target.flt"});
}

TEST(SaveResults, DefaultFolderIsTheWorkingDirectory) {
  ScratchFolder dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Reconstruction recon(configs::kview_128x128_FSE_PDW);
  const SaveResult saved = save_results(recon.volume());
  // The working directory belongs to the whole process. It is restored before the checks and
  // before the scratch folder goes away, so later tests do not inherit a removed directory.
  std::filesystem::current_path(previous);
  EXPECT_EQ(saved.status, SaveStatus::Saved);
  for (const char *name : {"abs.flt", "phase.flt", "real.flt", "imag.flt"})
    EXPECT_EQ(std::filesystem::file_size(dir / name), 65536u) << name;
}

#if defined(__linux__)
// A full disk must not pass for success.
TEST(SaveResults, WriteFailureIsReported) {
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  ScratchFolder dir;
  // With all four files failing, the expected text also fixes which one is reported: the first,
  // abs.flt.
  for (const char *name : {"abs.flt", "phase.flt", "real.flt", "imag.flt"})
    std::filesystem::create_symlink("/dev/full", dir / name);
  Reconstruction recon(configs::kview_128x128_FSE_PDW);
  ::testing::internal::CaptureStdout();
  const SaveResult saved = save_results(recon.volume(), dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(saved.status, SaveStatus::CannotWrite);
  EXPECT_EQ(saved.error_code, ENOSPC);
  EXPECT_EQ(save_failure_text(saved, dir.path()), "cannot write result file:\"" +
                                                      (dir / "abs.flt").string() +
                                                      "\": No space left on device");
}
#endif

} // namespace
} // namespace kview
