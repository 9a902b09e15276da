/*
 * Pins down how setting texts become values and how colours are converted and shifted. The reader
 * tests run tables of texts through items made by IniValues and show two kinds of failure: a wrong
 * number of parts gives the whole default, while a part that is no number takes only its own
 * default. The colour tests go from single conversions up to ShiftBitmapHSL, which gets bitmaps
 * small enough to check pixel by pixel. That test also swaps the global LoadYieldCallback and must
 * put it back.
 */
#include "show/values/ParamStrUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "core/text/qxByteString.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "image/store/kvLoadCallBack.h"

namespace kyv {
namespace {

// Value items of one small document, made per case.
class IniValues {
 public:
  IniValues() : FDoc(MakeRef<TIniFile>()) {}
  TIniItem* Item(const char* value) {
    // The counter gives the names va, vb, vc and so on, so that a later value does not overwrite
    // an item handed out earlier.
    TIniItem* item = FDoc->ForceItem(u"v" + std::u16string(1, char16_t(u'a' + FCount++)));
    item->Value = TByteString(std::string_view(value));
    return item;
  }

 private:
  // Holds the document for as long as the raw item pointers are in use.
  TRef<TIniFile> FDoc;
  int FCount = 0;
};

TEST(ParamStrUtils, ReadIniPoint) {
  IniValues ini;
  const TPoint def{7, 9};
  struct Case {
    const char* Text;
    TPoint Expected;
  } cases[] = {
      {"10,20", {10, 20}}, {" -3, 4", {-3, 4}}, {"10", def}, {"10,x", {10, 9}},
      {"x,5", {7, 5}},     {"1,2,3", def},      {"", def},   {",", def},
  };
  // With the default {7, 9}, "10,x" keeps the 10 and takes 9 for y, but "10" alone has one part
  // too few and gives {7, 9}.
  for (const Case& c : cases) EXPECT_EQ(ReadIniPoint(ini.Item(c.Text), def), c.Expected) << c.Text;
  EXPECT_EQ(ReadIniPoint(nullptr, def), def);
}

TEST(ParamStrUtils, ReadIniColors) {
  IniValues ini;
  // The # form reads red, green, blue from left to right, and the result is made opaque.
  EXPECT_EQ(ReadIniColor(ini.Item("#102030"), 5u), 0xFF102030u);
  EXPECT_EQ(ReadIniColor(ini.Item("255"), 5u), 0xFFFF0000u);  // Windows colour: red low byte
  EXPECT_EQ(ReadIniColor(ini.Item(""), 5u), 5u);
  EXPECT_EQ(ReadIniColor(nullptr, 5u), 5u);

  const TFColor def{1, 2, 3};
  TFColor c;
  ReadIniColor24(c, ini.Item("#102030,7"), def);
  // TFColor lists blue first, so red 0x10 comes last. The ",7" after the colour is ignored.
  EXPECT_EQ(c, (TFColor{0x30, 0x20, 0x10}));
  ReadIniColor24(c, nullptr, def);
  EXPECT_EQ(c, def);
  ReadIniColor24(c, ini.Item(""), def);
  EXPECT_EQ(c, def);
}

TEST(ParamStrUtils, ReadIniFloatRectAndTriple) {
  IniValues ini;
  const TFloatRect def{1, 2, 3, 4};
  struct Case {
    const char* Text;
    TFloatRect Expected;
  } cases[] = {
      {"10,20.5,30,-40", {10, 20.5f, 30, -40}},
      {"10,x,30,40", {10, 2, 30, 40}},
      {"10,20,30", def},
      {"10,20,30,40,50", def},
  };
  for (const Case& c : cases) {
    TFloatRect r;
    // Exactly four parts are needed: three or five give the whole default, while "10,x,30,40"
    // loses only its top, which becomes 2.
    ReadIniFloatRect(r, ini.Item(c.Text), def);
    EXPECT_TRUE(FloatRectEqual(r, c.Expected)) << c.Text;
  }
  // Filled with 9s beforehand, so the check shows that a null item writes the default and does not
  // leave the target as it was.
  TFloatRect r{9, 9, 9, 9};
  ReadIniFloatRect(r, nullptr, def);
  EXPECT_TRUE(FloatRectEqual(r, def));

  const T3DPoint def3{1, 2, 3};
  T3DPoint p;
  ReadIniFloat3(p, ini.Item("0.5,-1,4"), def3);
  EXPECT_EQ((std::array{p.x, p.y, p.z}), (std::array{0.5f, -1.0f, 4.0f}));
  // Two parts instead of three, so the valid 0.5 and -1 are dropped as well.
  ReadIniFloat3(p, ini.Item("0.5,-1"), def3);
  EXPECT_EQ((std::array{p.x, p.y, p.z}), (std::array{1.0f, 2.0f, 3.0f}));
}

TEST(ParamStrUtils, ReadFontStyle) {
  IniValues ini;
  struct Case {
    const char* Text;
    int Expected;
  } cases[] = {
      {"Bold,Underline", 5}, {"Italic,Foo,StrikeOut", 10}, {"bold", 0}, {"BOLD,Italic", 2}, {"", 0},
  };
  // The styles add up as bits: Italic is 2, StrikeOut adds 8, and Bold with Underline makes 5.
  // Names are case-sensitive and unknown words are skipped, so "BOLD,Italic" is just 2.
  for (const Case& c : cases) EXPECT_EQ(ReadFontStyle(ini.Item(c.Text)), c.Expected) << c.Text;
  EXPECT_EQ(ReadFontStyle(nullptr), 0);
}

TEST(ParamStrUtils, SmallHelpers) {
  // Only the exact text "1" counts; it is not read as a number or a truth word.
  EXPECT_TRUE(IsOneText(u"1"));
  EXPECT_FALSE(IsOneText(u"01"));
  EXPECT_FALSE(IsOneText(u"true"));
  EXPECT_TRUE(IsOneText(TByteString(std::string_view("1"))));
  EXPECT_FALSE(IsOneText(TByteString()));

  EXPECT_EQ(FloatToText6(1.5), u"1.5");
  EXPECT_EQ(FloatToText6(2.0), u"2");
  // The last digit is rounded, not cut off. Trailing zeros and a bare point are dropped, as 2.0
  // shows.
  EXPECT_EQ(FloatToText6(0.1234567), u"0.123457");
  EXPECT_EQ(FloatToText6(-3.25), u"-3.25");

  std::array<std::uint8_t, 3> bytes{};
  ColorToRGBBytes(bytes, 0x00112233u);
  // Red comes first, taken from bits 16 to 23; the top byte is left out.
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{0x11, 0x22, 0x33}));
}

TEST(ParamStrUtils, ParseTextWithSizeKey) {
  struct Case {
    std::u16string_view Key;
    std::u16string_view Text;
    TSize Size;
  } cases[] = {
      {u"TextWithSize: 200: 50:Time: 12:30", u"Time: 12:30", {200, 50}},
      {u"TextWithSize:200:50:", u"", {200, 50}},
      {u"TextWithSize:x:50:t", u"t", {0, 50}},
      {u"TextWithSize:200", u"", {200, 0}},
      {u"TextWithSize:1:2", u"", {1, 2}},  // no text without a second colon
      {u"Text", u"", {0, 0}},
  };
  for (const Case& c : cases) {
    // Both outputs start with other values, so a key without size or text is seen to clear them.
    std::u16string text = u"old";
    TSize size{9, 9};
    // The text starts after the colon that ends the second number, and later colons belong to it,
    // so "Time: 12:30" stays whole. A size that is no number reads as 0.
    ParseTextWithSizeKey(c.Key, text, size);
    EXPECT_EQ(text, c.Text) << std::string(c.Key.begin(), c.Key.end());
    EXPECT_EQ(size, c.Size) << std::string(c.Key.begin(), c.Key.end());
  }
}

// Expected values worked out by hand from the 0..255 formulas (rounding halves to even).
TEST(ParamStrUtils, RGBToHSL255) {
  // A full hue turn is 255, so one sixth is 42.5. For {200, 100, 50} the hue is 42.5 * (100 - 50)
  // / 150 = 14.2, giving 14, and L is (200 + 50) / 2 = 125. Grey has no spread between its
  // channels, so hue and saturation are both 0.
  struct Case {
    int R, G, B;
    THSL255 Expected;
  } cases[] = {
      {255, 0, 0, {0, 255, 128}},  // L 127.5 rounds to even
      {0, 255, 0, {85, 255, 128}},      {0, 0, 255, {170, 255, 128}},
      {200, 100, 50, {14, 153, 125}},    // S = 150 * 255 / 250
      {100, 200, 250, {142, 238, 175}},  // S = 150 * 255 / (511 - 350)
      {255, 0, 128, {234, 255, 128}},    // negative hue wraps by 255
      {77, 77, 77, {0, 0, 77}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RGBToHSL255(c.R, c.G, c.B), c.Expected) << c.R << "," << c.G << "," << c.B;
}

TEST(ParamStrUtils, HSL255ToRGB) {
  // For {30, 100, 100} the upper level is 100 + 100 * 100 / 255 = 139.2 and the lower 200 - 139.2
  // = 60.8. Red sits on the plateau (139), blue at the bottom (61), and green climbs to 60.8 +
  // 78.4 * 30 / 42.5 = 116.
  struct Case {
    int H, S, L;
    TFColor Expected;  // blue, green, red
  } cases[] = {
      {0, 0, 77, {77, 77, 77}},
      {0, 255, 128, {1, 1, 255}},  // m1 = 1/255 leaves one step in
                                   // green and blue
      {85, 255, 64, {0, 128, 0}},
      {30, 100, 100, {61, 116, 139}},
      {128, 255, 128, {255, 252, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HSL255ToRGB(c.H, c.S, c.L), c.Expected) << c.H << "," << c.S << "," << c.L;
  // The hue wraps once in each direction.
  EXPECT_EQ(HueToChannel255(0, 1, 300), 255);  // 45: the plateau
  EXPECT_EQ(HueToChannel255(0, 1, -100), 90);  // 155: the falling ramp, 255 * 15 / 42.5
  // Half way up the rising ramp: 0.2 + 0.4 * 21.25 / 42.5 = 0.4, and 0.4 * 255 = 102.
  EXPECT_EQ(HueToChannel255(0.2, 0.6, 21.25), 102);
}

TEST(ParamStrUtils, ShiftBitmapHSL) {
  auto make = [](TPixelFormat* format) {
    TRef<TSysBitmap> bmp = CreateSysBitmap(2, 2, format);
    return bmp;
  };
  TRef<TSysBitmap> bmp = make(PixelFormatA8R8G8B8);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) bmp->View32(y)[x] = {0, 0, 255, 77};  // red, alpha 77

  // Hue 180 moves H by 128; only the rectangle (right and bottom exclusive) changes.
  ShiftBitmapHSL(bmp.Get(), {1, 0, 2, 1}, nullptr, 180, 0, 0);
  // Red is {0, 255, 128} in HSL; with H at 128 it gives the same colour as the last row of the
  // HSL255ToRGB table. Alpha passes through unchanged.
  EXPECT_EQ(bmp->View32(0)[1], (TFColorA{255, 252, 1, 77}));
  EXPECT_EQ(bmp->View32(0)[0], (TFColorA{0, 0, 255, 77}));
  EXPECT_EQ(bmp->View32(1)[1], (TFColorA{0, 0, 255, 77}));

  // Lightness -100 takes L down by 256: black. A rectangle past the edges is clipped.
  ShiftBitmapHSL(bmp.Get(), {-5, 1, 50, 50}, nullptr, 0, 0, -100);
  // Clipping leaves the whole of row 1, so both of its pixels turn black.
  EXPECT_EQ(bmp->View32(1)[0], (TFColorA{0, 0, 0, 77}));
  EXPECT_EQ(bmp->View32(1)[1], (TFColorA{0, 0, 0, 77}));

  // A refusal of the yield check stops after the first row.
  TRef<TSysBitmap> two = make(PixelFormatA8R8G8B8);
  for (int y = 0; y < 2; ++y) two->View32(y)[0] = {0, 0, 255, 255};
  LoadYieldCallback.Func = &TDefCallBack::Stop;
  ShiftBitmapHSL(two.Get(), {0, 0, 1, 2}, nullptr, 0, 0, -100);
  // The callback is global: left on Stop, it would cut later shifts short and make the zero-shift
  // check below pass for the wrong reason.
  LoadYieldCallback.Func = &TDefCallBack::Continue;
  EXPECT_EQ(two->View32(0)[0], (TFColorA{0, 0, 0, 255}));
  EXPECT_EQ(two->View32(1)[0], (TFColorA{0, 0, 255, 255}));

  // Nothing for a bitmap of another format, nor for three zero shifts.
  TRef<TSysBitmap> grey = make(PixelFormatY8);
  grey->View8(0)[0] = 200;
  ShiftBitmapHSL(grey.Get(), {0, 0, 2, 2}, nullptr, 90, 0, 0);
  EXPECT_EQ(grey->View8(0)[0], 200);
  ShiftBitmapHSL(two.Get(), {0, 0, 2, 2}, nullptr, 0, 0, 0);
  EXPECT_EQ(two->View32(1)[0], (TFColorA{0, 0, 255, 255}));
  // Shifts far outside their ranges stay defined.
  ShiftBitmapHSL(two.Get(), {0, 0, 2, 2}, nullptr, INT32_MAX, INT32_MIN, INT32_MAX);
}

TEST(ParamStrUtils, RoundingHelpers) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
  EXPECT_EQ(RoundHalfEven(2.4999), 2);
  // Clamped to the nearest limit, because converting a floating value outside the integer range is
  // undefined in C++. NaN has no nearest limit and becomes 0.
  EXPECT_EQ(SaturateToInt32(1e20), INT32_MAX);
  EXPECT_EQ(SaturateToInt32(-1e20), INT32_MIN);
  EXPECT_EQ(SaturateToInt32(std::nan("")), 0);
  // Cuts towards zero, unlike RoundHalfEven, which would give -8.
  EXPECT_EQ(SaturateToInt32(-7.9), -7);
}

}  // namespace
}  // namespace kyv
