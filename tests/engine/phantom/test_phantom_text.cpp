#include "phantom/phantom.hpp"

#include <gtest/gtest.h>

namespace vortiq {
namespace {

const std::string default_record =
    R"({ "fileName": "", "factor": 1, "offset": 0, "order": zyx, "dtype": float32})";

TEST(PhantomText, DefaultShowTextIsTheThirtyLineDescription) {
  std::string expected = "{\n\t\"sequence\": \"\",\n\t\"phantom\": {\n"
                         "\t\t\"dim\": [256, 256, 256],\n"
                         "\t\t\"subvoxel-dim\": [1, 1, 1],\n"
                         "\t\t\"actual-dim\": [256, 256, 256],\n";
  for (const char *key : {"pd", "t1", "t2", "b0", "gx", "gy", "gz", "b1+"})
    expected += "\t\t\"" + std::string(key) + "\": " + default_record + ",\n";
  expected += "\t\t\"t2star\": " + default_record + ",\n\t\t\"isochromats-per-voxel\": 1,\n";
  expected += "\t\t\"intravoxel-samples-per-turn\": 32,\n";
  expected += "\t\t\"intravoxel-max-points\": 64,\n";
  for (const char *key : {"vx", "vy", "vz"})
    expected += "\t\t\"" + std::string(key) + "\": " + default_record + ",\n";
  expected += "\t\t\"motion\": { \"fileName\": \"\"},\n";
  for (const char *key : {"diffusion", "diffusion-tensor"})
    expected += "\t\t\"" + std::string(key) + "\": " + default_record + ",\n";
  expected += "\t\t\"seed\": 0,\n";
  expected += "\t\t\"b1-\": [\n\t\t\t" + default_record + "\n\t\t]\n\t}\n}\n";
  EXPECT_EQ(show_text(Phantom{}, ""), expected);
}

TEST(PhantomText, ResetLeavesAnEmptyReceiveListOverTwoLines) {
  Phantom p;
  p.b1_minus.push_back(MapFile{"coil1.raw"});
  p.dim = {-4, 8, 1};
  p.reset();
  EXPECT_EQ(p.b1_minus.size(), 0u);
  EXPECT_EQ(p.dim.x, 256);
  const std::string text = describe(p);
  EXPECT_NE(text.find("\"b1-\": [\n\t]\n}"), std::string::npos) << text;
}

TEST(PhantomText, ReceiveEntriesAreSeparatedByCommaAtLineEnd) {
  Phantom p;
  p.b1_minus.push_back(MapFile{"c1.raw"});
  EXPECT_NE(describe(p).find(default_record + ",\n\t\t{ \"fileName\": \"c1.raw\""),
            std::string::npos);
}

TEST(PhantomText, MotionShowsItsPeriodOnlyWhenGiven) {
  Phantom p;
  p.motion = {"head.txt", std::nullopt};
  EXPECT_NE(describe(p).find("\"motion\": { \"fileName\": \"head.txt\"},"), std::string::npos);
  p.motion.period_ms = 1250.5;
  EXPECT_NE(describe(p).find("\"motion\": { \"fileName\": \"head.txt\", \"period\": 1250.5},"),
            std::string::npos);
  p.reset();
  EXPECT_EQ(p.motion.fileName, "");
  EXPECT_FALSE(p.motion.period_ms);
}

TEST(PhantomText, NumbersUseSixSignificantDigits) {
  Phantom p;
  p.dim = {-3, 0, 7};
  p.actual_dim = {0.5, 250.125, 1234567.0};
  p.pd = MapFile{"a\"b\\c.raw", -0.0015, 1e-5, AxisOrder::xyz, DataType::uint16};
  const std::string text = describe(p);
  EXPECT_NE(text.find("\"dim\": [-3, 0, 7]"), std::string::npos);
  EXPECT_NE(text.find("\"actual-dim\": [0.5, 250.125, 1.23457e+06]"), std::string::npos);
  // File names are written as stored, quotes and backslashes included.
  EXPECT_NE(text.find(R"("pd": { "fileName": "a"b\c.raw", "factor": -0.0015, "offset": 1e-05, )"
                      R"("order": xyz, "dtype": uint16})"),
            std::string::npos)
      << text;
}

TEST(PhantomText, ShowTextIndentsThePhantomAndNamesTheSequence) {
  const std::string text = show_text(Phantom{}, "seq/gre.py");
  EXPECT_EQ(text.rfind("{\n\t\"sequence\": \"seq/gre.py\",\n\t\"phantom\": {\n\t\t\"dim\"", 0), 0u);
  const std::string tail = "\n\t\t]\n\t}\n}\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(EnumNames, RoundTripAndUnknownValues) {
  for (const char *name : {"zyx", "zxy", "yzx", "yxz", "xzy", "xyz"})
    EXPECT_EQ(name_of(axis_order_from_name(name)), name);
  for (const char *name : {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
                           "float32", "float64", "complex64", "complex128"})
    EXPECT_EQ(name_of(data_type_from_name(name)), name);
  EXPECT_THROW(axis_order_from_name("XYZ"), std::invalid_argument);
  EXPECT_THROW(data_type_from_name("float"), std::invalid_argument);
  EXPECT_EQ(name_of(static_cast<AxisOrder>(6)), "unknown order");
  EXPECT_EQ(name_of(static_cast<DataType>(12)), "unknown type");
  EXPECT_EQ(element_size(DataType::complex128), 16u);
  EXPECT_EQ(element_size(DataType::uint16), 2u);
}

} // namespace
} // namespace vortiq
