#pragma once
// Small helpers shared by the viewer's core tests: a scratch folder per test and raw files
// written from complex samples.

#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace kview::testing {

// A fresh folder under the system's temporary directory, removed afterwards.
class ScratchFolder {
public:
  ScratchFolder() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps two suites run at once (two checkouts) out of each other's folders.
    std::string name = std::string("kview-") + info->test_suite_name() + "-" + info->name() +
                       "-" + std::to_string(::getpid());
    for (char &c : name)
      if (c == '/')
        c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

inline void write_samples(const std::filesystem::path &path,
                          const std::vector<std::complex<float>> &samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(samples[0])));
}

inline std::vector<float> read_floats(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> values(std::filesystem::file_size(path) / sizeof(float));
  in.read(reinterpret_cast<char *>(values.data()),
          static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

} // namespace kview::testing
