// The nineteen records, the sizes that follow from them, and the result files.

#include "configurations.hpp"
#include "reconstruction.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace kview {
namespace {

using kview::testing::ScratchFolder;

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

TEST(Configurations, FoundByProgramNameWithOrWithoutPrefix) {
  EXPECT_EQ(find_config("kview_2"), &configs::kview_2);
  EXPECT_EQ(find_config("128x128_2D_EPI"), &configs::kview_128x128_2D_EPI);
  EXPECT_EQ(find_config("kview_3"), nullptr);
  EXPECT_EQ(find_config(""), nullptr);
}

struct SizeCase {
  const char *program;
  std::size_t raw_bytes;
  std::size_t result_bytes;
};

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
      EXPECT_EQ(std::filesystem::file_size(dir / name), c.result_file_bytes()) << name;
      const std::vector<float> values = kview::testing::read_floats(dir / name);
      EXPECT_TRUE(std::equal(values.begin(), values.end(), array->data())) << name;
    }
  }
}

// With "real.flt" blocked by a folder of that name, the first two files are opened (and
// left empty), nothing is written, and nothing is printed: the result says what failed.
TEST(SaveResults, OpenFailureWritesNothingAndSaysSo) {
  ScratchFolder dir;
  const ViewerConfig &c = configs::kview_128x128_2D_Cartesian;
  Reconstruction recon(c);
  std::filesystem::create_directory(dir / "real.flt");
  {
    std::ofstream stale(dir / "abs.flt");
    stale << "stale";
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const SaveResult saved = save_results(recon.volume(), dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(saved.status, SaveStatus::CannotOpen);
  EXPECT_STREQ(saved.file_name, "real.flt");
  EXPECT_EQ(save_failure_text(saved, dir.path()),
            "cannot open result file:\"" + (dir / "real.flt").string() + "\": Is a directory");
  EXPECT_EQ(std::filesystem::file_size(dir / "abs.flt"), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "phase.flt"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "imag.flt"));
}

TEST(SaveResults, DefaultFolderIsTheWorkingDirectory) {
  ScratchFolder dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Reconstruction recon(configs::kview_128x128_FSE_PDW);
  const SaveResult saved = save_results(recon.volume());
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
