/*
 * Checks that a TCurvesData turns a few points into a 256-entry lookup table, whether the points
 * come from a preset index or from a binary record in a stream. Preset tables are compared byte
 * for byte with hex dumps and are also probed at the curve's own points. Record builds the stream
 * input, so a test can declare a count that disagrees with the data after it. A rejected record
 * must leave the straight-line curve, whereas an unknown preset index must leave the points alone.
 */
#include "image/draw/CurvesUnit.h"

#include <gtest/gtest.h>

#include <string>

#include "core/streams/qxStream.h"

namespace kyv {
namespace {

// Turns two hex digits into one table entry, so a dump needs 512 digits: entry 1 comes from digits
// 2 and 3. A dump that lacks whole entries makes substr or stoi throw instead of leaving zeros at
// the end.
std::array<std::uint8_t, 256> FromHex(const std::string& hex) {
  std::array<std::uint8_t, 256> v{};
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return v;
}

// Tables from an independent Python evaluation of the Catmull-Rom segments (Horner form at
// t = k / 1000, rounding half to even).
const char* const GaussianHex =
    "0000000001010101010101010101010101010102020202020202020202020203030303030303040404040404"
    "050505050606060607070708080809090a0a0b0b0c0c0d0e0e0f0f10101112121314141516171718191a1a1b"
    "1c1d1e1f2021222324262728292b2c2e2f31323436383a3c3e3f4245484b4e5255595e62666b70757a7f8489"
    "8f94989da2a6aaaeb2b5b9bcbec1c2c5c7c9cbcdcfd1d2d4d5d7d8d9dadcdddedfe0e1e2e3e3e4e5e6e6e7e8"
    "e8e9eaeaebececededeeeeeff0f0f1f1f2f2f3f3f4f4f4f5f5f5f6f6f6f7f7f7f7f8f8f8f8f9f9f9f9f9fafa"
    "fafafafbfbfbfbfbfbfbfcfcfcfcfcfcfcfdfdfdfdfdfdfdfdfefefefefefefeffffffff";
const char* const ConeHex =
    "000305070a0c0f111316191b1e202326282b2d303335383b3e404346484b4d505356585b5d606365686b6d70"
    "7275777a7c7f828487898c8e909395979a9c9fa1a3a6a8aaacafb1b3b5b7babcbec0c2c4c6c8caccced0d1d3"
    "d5d7d9dadcdedfe1e3e4e6e7e9eaebedeeeff1f2f3f4f5f6f7f8f9fafafbfcfcfdfdfefeffffffffffffffff"
    "fefefefdfcfcfbfbfaf9f8f7f6f5f4f3f2f1efeeedebeae9e7e6e4e3e1dfdedcdad9d7d5d3d1cfcecccac8c6"
    "c4c2bfbebbb9b7b5b3b0aeacaaa8a5a3a09e9c99979492908d8b888683817e7c797674716f6c696764625f5c"
    "595754524f4c494744413e3c393634312e2c292624211e1c191614110f0c0a0805030100";
const char* const CoveDeepHex =
    "3f3f3f4040404141414141424242424243434343434444444444454545454545464646464647474747474748"
    "4848484849494949494a4a4a4a4a4b4b4b4b4b4c4c4c4c4c4d4d4d4d4e4e4e4e4f4f4f4f5050505051515151"
    "525252525353535454545455555556565657575758585959595a5a5a5b5b5c5c5c5d5d5e5e5f5f6060616162"
    "62636464656666676868696a6b6c6c6d6e6f717273747677797a7c7e80828486888a8d8f9295989b9ea2a5a9"
    "adb2b6bbc0c5cbd0d6dce3e9eff4f9fdffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

TEST(CurvesUnitTest, PresetsBuildTheirTables) {
  struct Case {
    std::int32_t index;
    const char16_t* name;
    const char* hex;
  };
  const Case cases[] = {
      {5, u"Gaussian", GaussianHex}, {1, u"Cone", ConeHex}, {3, u"Cove - Deep", CoveDeepHex}};
  for (const Case& c : cases) {
    TCurvesData curve;
    curve.LoadPreset(c.index);
    EXPECT_EQ(curve.PresetIndex, c.index);
    EXPECT_EQ(curve.Name, c.name);
    // Equality is exact, so a change in rounding or in the order of the arithmetic that moves a
    // single entry by 1 fails here.
    EXPECT_EQ(curve.Values, FromHex(c.hex)) << "preset " << c.index;
  }
}

TEST(CurvesUnitTest, EveryPresetPassesThroughItsPoints) {
  for (std::int32_t i = 0; i < ContourPresetCount; ++i) {
    TCurvesData curve;
    curve.LoadPreset(i);
    // The casts preserve X only within 0 to 255. StartPoint and EndPoint are held apart from
    // Points, so they need checks of their own.
    EXPECT_EQ(curve.GetValue(static_cast<std::uint8_t>(curve.StartPoint.X)), curve.StartPoint.Y);
    EXPECT_EQ(curve.GetValue(static_cast<std::uint8_t>(curve.EndPoint.X)), curve.EndPoint.Y);
    for (const TCurvePoint& p : curve.Points)
      EXPECT_EQ(curve.GetValue(static_cast<std::uint8_t>(p.X)), p.Y) << "preset " << i;
  }
  TCurvesData linear;
  linear.LoadPreset(0);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(linear.GetValue(static_cast<std::uint8_t>(x)), x);
  // Below the start point the table holds the start's value.
  TCurvesData deep;
  deep.LoadPreset(3);
  // 63 is 0x3f, the first byte of CoveDeepHex.
  EXPECT_EQ(deep.GetValue(0), 63);
}

TEST(CurvesUnitTest, UnknownPresetKeepsThePoints) {
  TCurvesData curve;
  curve.LoadPreset(5);
  const auto gaussian = curve.Values;
  const auto points = curve.Points;
  // The curve is not reloaded between the two indices, so the second pass also shows that the
  // points survive repeated failed loads.
  for (std::int32_t index : {-1, 10}) {
    curve.LoadPreset(index);
    EXPECT_EQ(curve.PresetIndex, -1);
    EXPECT_TRUE(curve.Name.empty());
    EXPECT_EQ(curve.Points, points);
    // Rebuilding from the surviving points must give the Gaussian table again, although the name
    // and index that identified the preset are gone.
    curve.BuildTable();
    EXPECT_EQ(curve.Values, gaussian);
  }
}

// Packs a curve record as 16-bit words, high byte first: the count, then the coordinates as x, y
// pairs. 256 becomes the bytes 01 00. The count is written as given, without comparing it with the
// number of words, so a caller can declare more points than it supplies.
std::string Record(std::uint16_t count, std::initializer_list<std::uint16_t> words) {
  std::string s;
  s += static_cast<char>(count >> 8);
  s += static_cast<char>(count & 0xFF);
  for (std::uint16_t w : words) {
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
  }
  return s;
}

TEST(CurvesUnitTest, RecordsOutsideTheirRangesResetTheCurve) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A count of 1 cannot hold both end points, the coordinates 256 and 300 exceed 255, and the last
  // record ends after the x of its second point.
  const Case cases[] = {
      {"count 1", Record(1, {0, 0, 255, 255})},
      {"count 256", Record(256, {0, 0, 255, 255})},
      {"start outside", Record(2, {256, 0, 255, 255})},
      {"end outside", Record(2, {0, 0, 255, 300})},
      {"cut short", Record(3, {0, 0, 100})},
  };
  for (const Case& c : cases) {
    TCurvesData curve;
    // Starting from a preset makes the reset visible: on a fresh curve the expectations below
    // might hold without any work by LoadFromStream.
    curve.LoadPreset(7);
    auto stream = MakeRef<TStringStream>(c.bytes);
    EXPECT_FALSE(curve.LoadFromStream(stream.Get())) << c.what;
    EXPECT_EQ(curve.StartPoint, (TCurvePoint{0, 0})) << c.what;
    EXPECT_EQ(curve.EndPoint, (TCurvePoint{255, 255})) << c.what;
    EXPECT_TRUE(curve.Points.empty()) << c.what;
    for (int x = 0; x < 256; ++x) ASSERT_EQ(curve.GetValue(static_cast<std::uint8_t>(x)), x);
  }
}

TEST(CurvesUnitTest, MiddlePointOutsideTheRangeEndsTheList) {
  // Four points declared: (0,0), (300,5) ends the middle list, and the end point is the next
  // pair, (255,128); the fourth pair is never read.
  auto stream = MakeRef<TStringStream>(Record(4, {0, 0, 300, 5, 255, 128, 9, 9}));
  TCurvesData curve;
  EXPECT_TRUE(curve.LoadFromStream(stream.Get()));
  EXPECT_TRUE(curve.Points.empty());
  EXPECT_EQ(curve.EndPoint, (TCurvePoint{255, 128}));
  EXPECT_EQ(curve.GetValue(255), 128);
  // 2 bytes of count plus three 4-byte pairs make 14, so the last 4 of the record's 18 bytes stay
  // in the stream.
  EXPECT_EQ(stream->GetPosition(), 14);
}

TEST(CurvesUnitTest, CurveNamesWithImpossibleLengthsAreEmpty) {
  // The length prefix is 32 bits, low byte first, unlike the words of a curve record: 40 42 0F 00
  // is 0x000F4240. The explicit size of 8 is needed because the zero byte would otherwise end the
  // string early. A hex escape also swallows any hex digits that follow it, so the text after \x00
  // must not begin with one.
  auto bad = MakeRef<TStringStream>(std::string("\x40\x42\x0F\x00Name", 8));  // 1000000
  EXPECT_TRUE(ReadCurveName(bad.Get()).empty());
  auto good = MakeRef<TStringStream>(std::string("\x04\x00\x00\x00Ring", 8));
  EXPECT_EQ(ReadCurveName(good.Get()), u"Ring");
}

}  // namespace
}  // namespace kyv
