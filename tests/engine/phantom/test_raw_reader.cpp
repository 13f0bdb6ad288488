#include "phantom/raw_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace vortiq {
namespace {

namespace fs = std::filesystem;

class RawReader : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vortiq_raw_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  template <class T> std::string write(const std::vector<T> &values, std::size_t drop_bytes = 0) {
    const std::string path = (dir_ / ("map" + std::to_string(count_++) + ".raw")).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(values.data()),
              std::streamsize(values.size() * sizeof(T) - drop_bytes));
    return path;
  }

  fs::path dir_;
  int count_ = 0;
};

template <class T>
void expect_real_map(const RealMap &map, const std::vector<T> &stored, double factor,
                     double offset) {
  ASSERT_EQ(map.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const float as_float = static_cast<float>(stored[i]);
    EXPECT_EQ(map[i], static_cast<float>(double(as_float) * factor + offset)) << i;
  }
}

TEST_F(RawReader, EveryRealTypeConvertsThenScales) {
  const double f = 2.0, o = 1.0;
  auto check = [&](auto sample, DataType type) {
    using T = decltype(sample);
    const std::vector<T> stored{T(0), T(1), std::numeric_limits<T>::max(),
                                std::numeric_limits<T>::lowest()};
    const MapFile map{write(stored), f, o, AxisOrder::zyx, type};
    expect_real_map(read_map(map, stored.size()), stored, f, o);
  };
  check(std::int8_t{}, DataType::int8);
  check(std::int16_t{}, DataType::int16);
  check(std::int32_t{}, DataType::int32);
  check(std::int64_t{}, DataType::int64);
  check(std::uint8_t{}, DataType::uint8);
  check(std::uint16_t{}, DataType::uint16);
  check(std::uint32_t{}, DataType::uint32);
  check(std::uint64_t{}, DataType::uint64);
  check(float{}, DataType::float32);
  check(double{}, DataType::float64);
}

TEST_F(RawReader, DocumentedConversions) {
  EXPECT_EQ(read_map({write(std::vector<std::int16_t>{-1}), 2.0, 1.0, {}, DataType::int16}, 1)[0],
            -1.0f);
  EXPECT_EQ(read_map({write(std::vector<std::uint8_t>{255}), 1.0, 0.0, {}, DataType::uint8}, 1)[0],
            255.0f);
  // 2^24 + 1 has no float: it rounds to 2^24 before the factor is applied.
  EXPECT_EQ(
      read_map({write(std::vector<std::int32_t>{(1 << 24) + 1}), 1.0, 0.0, {}, DataType::int32},
               1)[0],
      16777216.0f);
}

TEST_F(RawReader, ComplexMaps) {
  const std::vector<float> c64{1.0f, 2.0f, -0.5f, 0.25f};
  const auto a = read_complex_map({write(c64), 2.0, 1.0, {}, DataType::complex64}, 2, {});
  EXPECT_EQ(a[0].first, 3.0f); // the offset goes to the first component only
  EXPECT_EQ(a[0].second, 4.0f);
  EXPECT_EQ(a[1].first, 0.0f);
  EXPECT_EQ(a[1].second, 0.5f);

  const std::vector<double> c128{0.1, -0.2};
  const auto b = read_complex_map({write(c128), 1.0, 0.0, {}, DataType::complex128}, 1, {});
  EXPECT_EQ(b[0].first, 0.1f);
  EXPECT_EQ(b[0].second, -0.2f);

  const auto c =
      read_complex_map({write(std::vector<std::int8_t>{5}), 1.0, 0.0, {}, DataType::int8}, 1, {});
  EXPECT_EQ(c[0].first, 5.0f);
  EXPECT_EQ(c[0].second, 0.0f);

  const auto fill = read_complex_map(MapFile{}, 3, MapPair{1.0f, 0.0f});
  ASSERT_EQ(fill.size(), 3u);
  EXPECT_EQ(fill[2].first, 1.0f);
}

TEST_F(RawReader, LayoutIgnoresTheDeclaredOrder) {
  std::vector<float> values(24);
  for (int i = 0; i < 24; ++i)
    values[i] = float(i);
  const std::string path = write(values);
  const std::size_t n = voxel_count({4, 3, 2});
  ASSERT_EQ(n, 24u);
  const auto xyz = read_map({path, 1.0, 0.0, AxisOrder::xyz, DataType::float32}, n);
  const auto zyx = read_map({path, 1.0, 0.0, AxisOrder::zyx, DataType::float32}, n);
  EXPECT_EQ(std::vector<float>(xyz.begin(), xyz.end()), std::vector<float>(zyx.begin(), zyx.end()));
  EXPECT_EQ(xyz[1 + 4 * 1], 5.0f); // x = 1, y = 1, z = 0
}

TEST_F(RawReader, SizeRules) {
  const std::vector<std::uint16_t> values{1, 2, 3};
  const std::string longer = write(values);
  EXPECT_EQ(read_map({longer, 1.0, 0.0, {}, DataType::uint16}, 2).size(), 2u);
  EXPECT_EQ(read_map({longer, 1.0, 0.0, {}, DataType::uint16}, 0).size(), 0u);

  // What the file holds against what the grid reads: the reader's rule and the preflight
  // check's note on a longer file.
  const MapFile longer_map{longer, 1.0, 0.0, {}, DataType::uint16};
  EXPECT_EQ(raw_file_fit(longer_map, MapGrid(Int3{2, 1, 1}))->text(),
            "holds 6 bytes; the 2 x 1 x 1 uint16 grid reads the first 4");
  EXPECT_FALSE(raw_file_fit(MapFile{longer + ".nii"}, MapGrid(Int3{2, 1, 1})));
  EXPECT_FALSE(raw_file_fit(MapFile{longer + ".missing"}, MapGrid(Int3{2, 1, 1})));

  const std::string shorter = write(values, 1);
  try {
    read_map({shorter, 1.0, 0.0, {}, DataType::uint16}, MapGrid(Int3{3, 1, 1}));
    FAIL() << "a short file must be refused";
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "File:\"" + shorter +
                                         "\" size is smaller than expected.\nIt holds 5 bytes; "
                                         "the 3 x 1 x 1 uint16 grid needs 6.");
  }
}

TEST_F(RawReader, ErrorsCarryTheirMessages) {
  auto message = [](auto &&fn) {
    try {
      fn();
    } catch (const std::exception &e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // A file that does not open keeps its first line and gains the system's reason.
  EXPECT_EQ(message([] { read_map(MapFile{}, 4); }),
            "Failed to read file:\"\".\nNo such file or directory");
  const std::string missing = (dir_ / "missing.raw").string();
  EXPECT_EQ(message([&] { read_complex_map(MapFile{missing}, 1, {}); }),
            "Failed to read file:\"" + missing + "\".\nNo such file or directory");
  const std::string below_a_file = write(std::vector<float>{1}) + "/pd.raw";
  EXPECT_EQ(message([&] { read_map(MapFile{below_a_file}, 1); }),
            "Failed to read file:\"" + below_a_file + "\".\nNot a directory");
  const std::string c64 = write(std::vector<float>{1, 2});
  EXPECT_EQ(message([&] {
              read_map({c64, 1.0, 0.0, {}, DataType::complex64}, 1);
            }),
            "Map file:\"" + c64 +
                "\" has the complex type complex64, but this map needs a real element type.");
  EXPECT_EQ(message([] {
              voxel_count({4, -1, 2});
            }),
            "Invalid phantom dim 4 x -1 x 2: sizes must not be negative.");
  EXPECT_EQ(message([] {
              voxel_count({65536, 65536, 1});
            }),
            "Invalid phantom dim 65536 x 65536 x 1: more than 2147483647 voxels.");
}

TEST_F(RawReader, DefaultsAreUsedOnlyWithoutAFileName) {
  int calls = 0;
  auto generator = [&] {
    ++calls;
    return RealMap(2, 7.0f);
  };
  const auto map = read_map(MapFile{"", 3.0, 1.0}, 2, generator);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(map[1], 7.0f); // as produced: no factor or offset
  const auto from_file = read_map({write(std::vector<float>{1, 2}), 3.0, 1.0}, 2, generator);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(from_file[1], 7.0f);
}

// A digest stands for the values a file gives: the bytes read (not the rest of a longer file)
// and their type. The factor and offset come from the commands, which every process shares.
TEST_F(RawReader, DigestsFollowTheBytesTheValuesComeFrom) {
  const std::vector<float> values{1.0f, 2.0f, 3.0f, 4.0f};
  const std::string reference = write(values);
  std::vector<float> longer = values, changed = values;
  longer.push_back(9.0f);
  changed[3] = std::nextafter(4.0f, 5.0f);
  MapDigests digests;
  read_map({reference}, 4, &digests);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].file_name, reference);
  const std::uint64_t expected = digests[0].digest;
  const struct {
    const char *what;
    MapFile map;
    bool same;
  } cases[] = {
      {"a copy", {write(values)}, true},
      {"a longer file", {write(longer)}, true},
      {"other factor and offset", {reference, 2.0, 1.0}, true},
      {"one value changed", {write(changed)}, false},
      {"the bytes as another type", {reference, 1.0, 0.0, {}, DataType::uint32}, false},
  };
  for (const auto &c : cases) {
    MapDigests got;
    read_map(c.map, 4, &got);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].file_name, c.map.fileName) << c.what;
    EXPECT_EQ(got[0].digest == expected, c.same) << c.what;
  }
  // Complex maps are digested alike; maps without a file are not files and add nothing.
  MapDigests got;
  read_complex_map({reference, 1.0, 0.0, {}, DataType::complex64}, 2, {}, &got);
  read_complex_map(MapFile{}, 2, MapPair{1.0f, 0.0f}, &got);
  read_map(
      MapFile{}, 2, [] { return RealMap(2, 0.0f); }, &got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].digest, expected); // complex64 elements
  MapDigests again;
  read_complex_map({write(values), 1.0, 0.0, {}, DataType::complex64}, 2, {}, &again);
  EXPECT_EQ(again.at(0).digest, got[0].digest);
}

TEST_F(RawReader, ResultsAre64ByteAligned) {
  const auto map = read_map({write(std::vector<float>(100, 1.0f))}, 100);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(map.data()) % 64, 0u);
}

} // namespace
} // namespace vortiq
