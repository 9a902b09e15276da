// Independent probes of the parameter value readers, the "TextWithSize:" key, the RGB/HSL
// conversion on the 0..255 scale (against a conversion written here from the formulas) and the
// blank-separated word lists.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/TRef.h"
#include "core/documents/qxIni.h"
#include "image/bitmaps/SysBitmap.h"
#include "image/bitmaps/qxPixelFormat.h"
#include "show/values/ParamStrUtils.h"
#include "show/values/filetypes.h"

namespace kyv {
namespace {

// These probes feed small hand-made inputs to the parameter readers, the colour conversions and
// the word-list helpers and compare the results with expected values. The reader tests wrap each
// text in a one-item TIniItem and check when a default replaces the whole value or just one field.
// The HSL tests use two yardsticks: numbers worked out by hand, and RefToHSL with RefToRGB, which
// recompute the conversion in plain doubles. RefToRGB calls RefChannel once per colour channel,
// with the hue moved by a third of the scale. The last test walks a text word by word through a
// position and length that the caller carries from call to call.
TRef<TIniItem> Item(const char* value) {
  return MakeRef<TIniItem>(TByteString(std::string_view("Key")),
                           TByteString(std::string_view(value)));
}

// Cuts each UTF-16 unit to one char, which is enough for the ASCII texts it prints in failure
// messages.
std::string NarrowParam(std::u16string_view s) {
  return std::string(s.begin(), s.end());
}

// --- value readers

struct PointCase {
  const char* Value;  // nullptr: no item
  TPoint Expected;
};

// The number of fields must be exactly two, otherwise the whole default comes back. With two
// fields, an unreadable one takes only its own default: "3,x" gives (3, 9) and "x,4" gives (7, 4).
TEST(ParamValuesProbe, ReadIniPoint) {
  const TPoint def{7, 9};
  const PointCase cases[] = {
      {nullptr, def}, {"3,4", {3, 4}}, {"-3,40000", {-3, 40000}},
      {"3", def},     {"3,x", {3, 9}}, {"x,4", {7, 4}},
      {"1,2,3", def}, {"", def},       {"x,y", def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(nil)");
    // An empty TRef stands for a missing item, which is a different case from an item whose value
    // is empty.
    TRef<TIniItem> item = c.Value ? Item(c.Value) : TRef<TIniItem>();
    EXPECT_EQ(ReadIniPoint(item.Get(), def), c.Expected);
  }
}

struct RectCase {
  const char* Value;
  TFloatRect Expected;
};

// Four fields are needed for the rectangle and three for the point; one more or one fewer gives
// the full default. The default's parts all differ, so "1,x,3,4" shows that the bad second field
// took top (-2) and not a neighbour.
TEST(ParamValuesProbe, ReadIniFloatRectAndFloat3) {
  const TFloatRect def{-1, -2, -3, -4};
  const RectCase cases[] = {
      {nullptr, def},
      {"1.5,2,3.25,4", {1.5f, 2, 3.25f, 4}},
      {"1,2,3", def},
      {"1,2,3,4,5", def},
      {"1,x,3,4", {1, -2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(nil)");
    TRef<TIniItem> item = c.Value ? Item(c.Value) : TRef<TIniItem>();
    // Starts at zero, so a reader that left its output alone for a missing item would show 0
    // instead of the default.
    TFloatRect r{};
    ReadIniFloatRect(r, item.Get(), def);
    EXPECT_FLOAT_EQ(r.left, c.Expected.left);
    EXPECT_FLOAT_EQ(r.top, c.Expected.top);
    EXPECT_FLOAT_EQ(r.right, c.Expected.right);
    EXPECT_FLOAT_EQ(r.bottom, c.Expected.bottom);
  }

  const T3DPoint def3{4, 5, 6};
  struct {
    const char* Value;
    T3DPoint Expected;
  } cases3[] = {{nullptr, def3}, {"0.5,-1,2", {0.5f, -1, 2}}, {"1,2", def3}, {"1,2,3,4", def3}};
  for (const auto& c : cases3) {
    SCOPED_TRACE(c.Value ? c.Value : "(nil)");
    TRef<TIniItem> item = c.Value ? Item(c.Value) : TRef<TIniItem>();
    T3DPoint p{};
    ReadIniFloat3(p, item.Get(), def3);
    EXPECT_FLOAT_EQ(p.x, c.Expected.x);
    EXPECT_FLOAT_EQ(p.y, c.Expected.y);
    EXPECT_FLOAT_EQ(p.z, c.Expected.z);
  }
}

// The result is a sum of bits: Bold 1, Italic 2, Underline 4, StrikeOut 8. Names are matched with
// case, and an unknown name adds nothing without stopping the rest: "Bold,Foo,Italic" is 1 + 2 =
// 3.
TEST(ParamValuesProbe, ReadFontStyle) {
  struct {
    const char* Value;
    int Expected;
  } cases[] = {
      {nullptr, 0},
      {"Bold,Underline", 5},
      {"Italic", 2},
      {"StrikeOut", 8},
      {"bold", 0},
      {"BOLD,Italic", 2},
      {"Bold,Foo,Italic", 3},
      {"Bold,Italic,Underline,StrikeOut", 15},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(nil)");
    TRef<TIniItem> item = c.Value ? Item(c.Value) : TRef<TIniItem>();
    EXPECT_EQ(ReadFontStyle(item.Get()), c.Expected);
  }
}

TEST(ParamValuesProbe, ColoursFromItems) {
  // "#RRGGBB" is red, green, blue; a decimal Windows colour is 0x00BBGGRR.
  struct {
    const char* Value;
    int R, G, B;
  } cases[] = {{"#FF8000", 255, 128, 0},
               {"255", 255, 0, 0},
               {"65280", 0, 255, 0},
               {"16711680", 0, 0, 255},
               {"#0A0B0C", 10, 11, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    auto item = Item(c.Value);
    // None of the cases expects the channels of this default, so falling back to it would fail the
    // checks.
    TColorARGB argb = ReadIniColor(item.Get(), 0x12345678u);
    EXPECT_EQ(ColorRed(argb), c.R);
    EXPECT_EQ(ColorGreen(argb), c.G);
    EXPECT_EQ(ColorBlue(argb), c.B);
    // The old content, the default and the expected colours all differ, so a failure shows which
    // of them ended up in rgb.
    TFColor rgb{1, 2, 3};
    ReadIniColor24(rgb, item.Get(), TFColor{4, 5, 6});
    EXPECT_EQ(rgb.R, c.R);
    EXPECT_EQ(rgb.G, c.G);
    EXPECT_EQ(rgb.B, c.B);
  }
  // An alpha field after the colour.
  auto withAlpha = Item("#0000FF,128");
  EXPECT_EQ(ColorAlpha(ReadIniColor(withAlpha.Get(), 0)), 128);
  EXPECT_EQ(ColorBlue(ReadIniColor(withAlpha.Get(), 0)), 255);
  // No item, or no field: the default.
  EXPECT_EQ(ReadIniColor(nullptr, 0x12345678u), 0x12345678u);
  // An item with an empty value counts as having no field, so it gives the default just as a
  // missing item does.
  auto empty = Item("");
  EXPECT_EQ(ReadIniColor(empty.Get(), 0x12345678u), 0x12345678u);
  TFColor rgb{1, 2, 3};
  ReadIniColor24(rgb, nullptr, TFColor{4, 5, 6});
  EXPECT_EQ(rgb, (TFColor{4, 5, 6}));
}

TEST(ParamValuesProbe, SmallHelpers) {
  // Only the exact one-character text counts; a blank, a leading zero or a second digit makes it
  // false.
  EXPECT_TRUE(IsOneText(u"1"));
  for (const char16_t* t : {u"", u"0", u"01", u"1 ", u" 1", u"true", u"11"}) {
    EXPECT_FALSE(IsOneText(t)) << NarrowParam(t);
  }
  struct {
    double X;
    const char16_t* Text;
  } floats[] = {{1.5, u"1.5"},          {2.0, u"2"},
                {-3.25, u"-3.25"},      {0.1234567, u"0.123457"},
                {100, u"100"},          {0.000001, u"0.000001"},
                {12.3400001, u"12.34"}, {-0.5, u"-0.5"}};
  // Rounded to six decimals, then stripped of trailing zeros: 12.3400001 becomes 12.340000 and
  // then 12.34. The smallest case must stay in plain decimals, without an exponent.
  for (const auto& f : floats) {
    EXPECT_EQ(FloatToText6(f.X), f.Text) << f.X;
  }
  std::array<std::uint8_t, 3> bytes{};
  // The bytes come out as red, green, blue, and the top byte of the colour is not among them.
  ColorToRGBBytes(bytes, 0x00112233u);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{0x11, 0x22, 0x33}));
}

TEST(ParamValuesProbe, TextWithSizeKey) {
  struct {
    const char16_t* Key;
    std::int32_t W, H;
    const char16_t* Text;
  } cases[] = {
      {u"TextWithSize:200:50:Hello", 200, 50, u"Hello"},
      // The text keeps every ":" after the second one.
      {u"TextWithSize:200:50:a:b: c", 200, 50, u"a:b: c"},
      // Blanks before each number are skipped.
      {u"TextWithSize:  640:   480:x", 640, 480, u"x"},
      // Not a number: 0.
      {u"TextWithSize:wide:7:t", 0, 7, u"t"},
      {u"TextWithSize:3:tall:", 3, 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NarrowParam(c.Key));
    // Both outputs start with wrong content, so the last case also proves that an empty text
    // overwrites what was there.
    std::u16string text = u"junk";
    TSize size{-1, -1};
    ParseTextWithSizeKey(c.Key, text, size);
    EXPECT_EQ(size, (TSize{c.W, c.H}));
    EXPECT_EQ(text, c.Text);
  }
}

// --- RGB and HSL on the 0..255 scale, written here from the formulas

THSL255 RefToHSL(int r, int g, int b) {
  const double M = std::max({r, g, b}), m = std::min({r, g, b});
  const double L = (M + m) * 0.5;
  double H = 0, S = 0;
  // Grey has no spread between its channels; skipping this block leaves H and S at 0 and avoids
  // dividing by zero.
  if (M != m) {
    // The limit is 128, not the middle 127.5. Pure red has L 127.5 and takes the lower formula,
    // 255 * 255 / 255 = 255; the upper one would give 255 * 255 / 256, which rounds to 254.
    S = L >= 128 ? (M - m) * 255 / (511 - M - m) : (M - m) * 255 / (M + m);
    // When two channels share the maximum, either branch gives the same hue. For r == g the red
    // branch gives 1 and the green one -1 + 2 = 1.
    if (r == M)
      H = (g - b) / (M - m);
    else if (g == M)
      H = (b - r) / (M - m) + 2;
    else
      H = (r - g) / (M - m) + 4;
    // One sixth of the hue circle is 255 / 6 = 42.5, so the sector number and its fraction become
    // a hue on the 0..255 scale.
    H *= 42.5;
    // Only the red branch can go below zero, when blue exceeds green; its lowest value, -42.5,
    // wraps to 212.5.
    if (H < 0) H += 255;
    if (H > 255) H -= 255;
  }
  // The default rounding mode rounds halves to even.
  return {static_cast<int>(std::nearbyint(H)), static_cast<int>(std::nearbyint(S)),
          static_cast<int>(std::nearbyint(L))};
}

// m1 and m2 are the lowest and highest channel levels on a 0..1 scale, and h picks a point on the
// ramp between them. With m1 0, m2 1 and h 21.25 the level is 0.5, and 127.5 rounds to the even
// 128.
int RefChannel(double m1, double m2, double h) {
  // A single step is enough, because callers go at most 85 beyond either end of the scale.
  if (h > 255) h -= 255;
  if (h < 0) h += 255;
  double v;
  if (h < 42.5)
    v = m1 + (m2 - m1) * h / 42.5;
  else if (h < 127.5)
    v = m2;
  else if (h < 170)
    v = m1 + (m2 - m1) * (170 - h) / 42.5;
  else
    v = m1;
  return static_cast<int>(std::nearbyint(v * 255));
}

TFColor RefToRGB(double h, double s, double l) {
  // Without saturation the hue has no meaning, so the lightness goes straight into all three
  // channels.
  if (s == 0) {
    auto v = static_cast<std::uint8_t>(std::nearbyint(l));
    return {v, v, v};
  }
  // For H 14, S 153, L 125 this gives m2 = 408 * 125 / 65025, or 200 of 255, and m1 is 50 of 255.
  // Red (hue 99) is 200, blue (hue -71, wrapped to 184) is 50, and green is 50 + 150 * 14 / 42.5 =
  // 99.4, so 99.
  const double m2 = l >= 128 ? (l + s - l * s / 255) / 255 : (255 + s) * l / 65025;
  const double m1 = l * 2 / 255 - m2;
  return FColor(static_cast<std::uint8_t>(RefChannel(m1, m2, h + 85)),
                static_cast<std::uint8_t>(RefChannel(m1, m2, h)),
                static_cast<std::uint8_t>(RefChannel(m1, m2, h - 85)));
}

// Fixed numbers keep this test independent of the reference functions above, so an error shared by
// both conversions would still show up here.
TEST(HSL255Probe, HandWorkedValues) {
  struct {
    int R, G, B;
    THSL255 Hsl;
  } cases[] = {
      {255, 0, 0, {0, 255, 128}},  // L 127.5 to even
      {0, 255, 0, {85, 255, 128}},
      {0, 0, 255, {170, 255, 128}},
      {128, 128, 128, {0, 0, 128}},
      {255, 255, 255, {0, 0, 255}},
      {0, 0, 0, {0, 0, 0}},
      // H 50 / 150 * 42.5 = 14.17, S 150 * 255 / 250 = 153, L 125.
      {200, 100, 50, {14, 153, 125}},
      // L 175: S = 150 * 255 / (511 - 350) = 237.6; H = (-100 / 150 + 4) * 42.5 = 141.7.
      {100, 200, 250, {142, 238, 175}},
      // H = -128 / 255 * 42.5 = -21.33, + 255 = 233.67.
      {255, 0, 128, {234, 255, 128}},
      // L 0.5 and 2.5 round to even: 0 and 2.
      {1, 0, 0, {0, 255, 0}},
      {5, 0, 0, {0, 255, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.R << "," << c.G << "," << c.B);
    EXPECT_EQ(RGBToHSL255(c.R, c.G, c.B), c.Hsl);
  }
  // Red back: m2 = 1, m1 = 1 / 255, so green and blue come back as 1.
  EXPECT_EQ(HSL255ToRGB(0, 255, 128), FColor(255, 1, 1));
  EXPECT_EQ(HSL255ToRGB(85, 255, 128), FColor(1, 255, 1));
  // With S 0 the hue of 40 has no influence, and each channel is L.
  EXPECT_EQ(HSL255ToRGB(40, 0, 77), FColor(77, 77, 77));
  // Channel pieces: rising to 42.5, flat to 127.5, falling to 170, low after; hues wrap by 255.
  struct {
    double H;
    int V;
  } channel[] = {{0, 0},        {21.25, 128}, {42.5, 255}, {100, 255}, {127.5, 255},
                 {148.75, 128}, {170, 0},     {200, 0},    {300, 255}, {-10, 0}};
  // Two cases lie outside the scale: 300 wraps to 45, just past the rising part, so it is high;
  // -10 wraps to 245, in the low part.
  for (const auto& c : channel) {
    EXPECT_EQ(HueToChannel255(0, 1, c.H), c.V) << c.H;
  }
}

TEST(HSL255Probe, AgreesWithOwnConversionOnAGrid) {
  int mismatches = 0;
  // Steps of 15 hit both 0 and 255, which makes 18 levels per channel and 5832 colours.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) {
        THSL255 want = RefToHSL(r, g, b);
        THSL255 got = RGBToHSL255(r, g, b);
        // The counter rises on every mismatch, but only the first five are printed. It is shared
        // with the way back, and the check after the loops looks at the total.
        if (!(want == got) && ++mismatches <= 5) {
          ADD_FAILURE() << r << "," << g << "," << b << ": want " << want.H << "," << want.S << ","
                        << want.L << " got " << got.H << "," << got.S << "," << got.L;
        }
        // Both conversions back start from the same rounded integers, so a difference here comes
        // from the way back alone.
        TFColor back = HSL255ToRGB(got.H, got.S, got.L);
        TFColor wantBack = RefToRGB(got.H, got.S, got.L);
        if (!(back == wantBack) && ++mismatches <= 5) {
          ADD_FAILURE() << "back " << got.H << "," << got.S << "," << got.L;
        }
        // Rounding H, S and L to integers costs a few steps at most.
        EXPECT_NEAR(back.R, r, 4);
        EXPECT_NEAR(back.G, g, 4);
        EXPECT_NEAR(back.B, b, 4);
      }
  EXPECT_EQ(mismatches, 0);
}

TEST(HSL255Probe, ShiftBitmap) {
  auto bitmap = CreateSysBitmap(3, 2, PixelFormatA8R8G8B8);
  ASSERT_TRUE(bitmap);
  // Shifts change the bitmap in place, so each case refills it first. The fields stand in the
  // order blue, green, red, alpha; the alpha of 77 must survive every shift.
  auto fill = [&] {
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) bitmap->View32(y)[x] = TFColorA{0, 0, 255, 77};  // red
  };
  fill();
  // Hue +120 degrees: H += 120 * 256 div 360 = 85, so red becomes green (1, 255, 1).
  ShiftBitmapHSL(bitmap.Get(), TRect{1, 0, 3, 1}, nullptr, 120, 0, 0);
  // The rectangle covers columns 1 and 2 of row 0; left and top belong to it, right and bottom do
  // not.
  EXPECT_EQ(bitmap->View32(0)[0], (TFColorA{0, 0, 255, 77}));  // outside the rectangle
  EXPECT_EQ(bitmap->View32(0)[1], (TFColorA{1, 255, 1, 77}));
  EXPECT_EQ(bitmap->View32(0)[2], (TFColorA{1, 255, 1, 77}));
  EXPECT_EQ(bitmap->View32(1)[1], (TFColorA{0, 0, 255, 77}));  // bottom is exclusive

  // Lightness +50 percent adds 128: L 128 + 128 clamps to 255, white.
  fill();
  ShiftBitmapHSL(bitmap.Get(), TRect{0, 0, 3, 2}, nullptr, 0, 0, 50);
  EXPECT_EQ(bitmap->View32(1)[2], (TFColorA{255, 255, 255, 77}));
  // Saturation -100 percent: S 255 - 256 clamps to 0, grey at L 128.
  fill();
  ShiftBitmapHSL(bitmap.Get(), TRect{0, 0, 3, 2}, nullptr, 0, -100, 0);
  EXPECT_EQ(bitmap->View32(0)[0], (TFColorA{128, 128, 128, 77}));
  // Hue -360: H - 256 + 256 = H, so red comes back from its own H, S, L: (255, 1, 1).
  fill();
  ShiftBitmapHSL(bitmap.Get(), TRect{0, 0, 3, 2}, nullptr, -360, 0, 0);
  EXPECT_EQ(bitmap->View32(0)[0], (TFColorA{1, 1, 255, 77}));
  // All three 0: untouched.
  fill();
  ShiftBitmapHSL(bitmap.Get(), TRect{0, 0, 3, 2}, nullptr, 0, 0, 0);
  // The exact 255 matters: a trip through HSL would have returned (255, 1, 1), as in the case
  // before, so this shows that no conversion took place.
  EXPECT_EQ(bitmap->View32(0)[0], (TFColorA{0, 0, 255, 77}));

  // Not 32 bits per pixel: untouched.
  auto rgb = CreateSysBitmap(2, 1, PixelFormatR8G8B8);
  ASSERT_TRUE(rgb);
  rgb->View24(0)[0] = TFColor{0, 0, 255};
  ShiftBitmapHSL(rgb.Get(), TRect{0, 0, 2, 1}, nullptr, 120, 0, 0);
  // A converted pixel would have become (1, 255, 1), as in the 32-bit case.
  EXPECT_EQ(rgb->View24(0)[0], (TFColor{0, 0, 255}));
}

// --- word lists

TEST(WordListProbe, NextWordAndExtensions) {
  const std::u16string_view text = u"  tif\ttiff\r\nwebp ";
  std::vector<std::u16string> words;
  // Positions count from 1. These two variables are the only state of the walk, so they must go
  // back unchanged into the next call.
  std::int32_t pos = 1, len = 0;
  while (NextWord(text, pos, len)) {
    words.emplace_back(
        text.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(len)));
    // Ends the test if the walk fails to move forward, instead of looping for ever.
    ASSERT_LT(words.size(), 10u);
  }
  EXPECT_EQ(words, (std::vector<std::u16string>{u"tif", u"tiff", u"webp"}));
  // A new walk needs a fresh start; the old position belongs to the other text.
  pos = 1, len = 0;
  EXPECT_FALSE(NextWord(u"   ", pos, len));

  // The extension is what follows the last dot of the last path part, so "dir.tif/noext" has none.
  // It must equal a whole word of the list, without case: "x.ti" does not match "tif".
  struct {
    const char16_t* Name;
    std::int32_t Index;
  } cases[] = {
      {u"a.tif", 0},  {u"photo.TIFF", 1},     {u"dir/x.WebP", 2}, {u"a.tar.tif", 0}, {u"a.png", -1},
      {u"noext", -1}, {u"dir.tif/noext", -1}, {u"ti", -1},        {u"x.ti", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtIndexInList(c.Name, u"tif tiff webp"), c.Index) << NarrowParam(c.Name);
  }
  // Case folding beyond ASCII.
  EXPECT_EQ(ExtIndexInList(u"bild.\u00C4BC", u"jpg \u00E4bc"), 1);

  std::vector<std::u16string> out;
  SplitWordsWithPrefix(out, u" tif tiff\twebp  ", u".");
  EXPECT_EQ(out, (std::vector<std::u16string>{u".tif", u".tiff", u".webp"}));
  // The vector still holds three words here, so an empty result proves that old content is
  // dropped.
  SplitWordsWithPrefix(out, u"", u".");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kyv
