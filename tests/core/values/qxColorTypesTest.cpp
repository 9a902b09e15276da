/*
 * Pins the exact results of the colour, font and text-cluster helpers. Packed colours hold alpha
 * in the top byte, then red, green and blue, while a Windows colour has red in the lowest byte;
 * the first tests move values between these forms and TFColor. Many expected numbers depend on how
 * fractions are dropped, so a change of rounding in the arithmetic shows up here.
 */
#include "core/values/qxColorTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/text/qxByteString.h"

using namespace kyv;

TEST(ColorValues, PackingAndWindowsColors) {
  EXPECT_EQ(ColorFromRGBA(0x112, 0x34, 0x56, 0x178), 0x78123456u);  // low 8 bits count
  TFColor c = FColor(1, 2, 3);
  EXPECT_EQ(c.R, 1);
  EXPECT_EQ(c.B, 3);
  EXPECT_EQ(FColorToColor(c, 0x80), 0x80010203u);
  EXPECT_EQ(FColorToColorRef(c), 0x00030201u);
  EXPECT_EQ(ColorRefToFColor(0x00030201u), c);
  EXPECT_EQ(ColorWithoutAlpha(0x80010203u), 0x00010203u);
}

TEST(ColorValues, Premultiply) {
  // Alpha 128 scales 255, 128 and 64 to about half and itself stays 128. The next two lines pin
  // the ends: alpha 0 clears the colour, alpha 255 changes nothing.
  EXPECT_EQ(PremultiplyColor(ColorFromRGBA(255, 128, 64, 128)), ColorFromRGBA(128, 64, 32, 128));
  EXPECT_EQ(PremultiplyColor(0x00FFFFFFu), 0u);
  EXPECT_EQ(PremultiplyColor(0xFF123456u), 0xFF123456u);
}

TEST(ColorValues, AveragesAndLerpTruncateTowardZero) {
  // Alpha is (255 + 0) / 2 = 127 and blue is (255 + 254) / 2 = 254, both with the half dropped.
  EXPECT_EQ(ColorAverage(0xFF0000FFu, 0x000000FEu), 0x7F0000FEu);
  EXPECT_EQ(FColorAverage(FColor(3, 0, 0), FColor(4, 0, 0)).R, 3);
  // Weight 128 of 256 takes half the difference: 10 + (-4.5 cut to -4) = 6, where a floor would
  // give 5. The other direction gives 1 + 4 = 5.
  EXPECT_EQ(ColorLerp(0x0A0A0A0Au, 0x01010101u, 128), 0x06060606u);
  EXPECT_EQ(ColorLerp(0x01010101u, 0x0A0A0A0Au, 128), 0x05050505u);
  TFColor a = FColor(10, 20, 30), b = FColor(200, 100, 0);
  EXPECT_EQ(FColorLerp(a, b, 0), a);
  EXPECT_EQ(FColorLerp(a, b, 256), b);
}

TEST(ColorValues, BlendColorOver) {
  struct Case {
    TColorARGB Dest, Source, Expected;
  } cases[] = {
      {0x80112233u, 0xFF445566u, 0xFF445566u},  // opaque source replaces
      {0x80112233u, 0x00445566u, 0x80112233u},  // transparent source leaves
      {0x00112233u, 0x40445566u, 0x40445566u},  // onto transparent: the source, alpha included
      // Opaque destination, source alpha 128: 255 + floor(128 * (0 - 255) / 256) = 127;
      // 0 + floor(128 * 200 / 256) = 100.
      {0xFFFF00FFu, 0x80000000u | (200u << 8), 0xFF7F647Fu},
      // Both half transparent (hand computation): ra = 128 + 128 - 64 = 192, inv = 341;
      // channel 100 under 200: t = 12800, (12800 + (200 - 50) * 128) * 341 / 65536 = 166.
      {0x80646464u, 0x80C8C8C8u, 0xC0A6A6A6u},
  };
  for (const Case& c : cases) {
    // BlendColorOver writes its result into the first argument, so a copy keeps the original for
    // the message.
    TColorARGB d = c.Dest;
    BlendColorOver(d, c.Source);
    EXPECT_EQ(d, c.Expected) << std::hex << c.Dest << " " << c.Source;
  }
}

TEST(ColorValues, SameColorTreatsTransparentAlikeOnRequest) {
  EXPECT_TRUE(SameColor(0x00FFFFFFu, 0x00000000u, true));
  EXPECT_FALSE(SameColor(0x00FFFFFFu, 0x00000000u, false));
  EXPECT_TRUE(SameColor(0x12345678u, 0x12345678u, false));
}

TEST(ColorValues, ParseColor) {
  // No text in the table spells this colour, so getting it shows that the fallback was taken.
  const TColorARGB def = 0x12345678u;
  struct Case {
    const char* Text;
    TColorARGB Expected;
  } cases[] = {
      {"", def},
      {"#FF0000", 0xFFFF0000u},
      {"255", 0xFFFF0000u},  // a decimal Windows colour: red in the low byte
      {"0,0,255", 0xFF0000FFu},
      {"#0000FF,128", 0x800000FFu},
      {"#0000FF,#40", 0x400000FFu},
      {"#0000FF,300", 0xFF0000FFu},  // alpha limited to 255
      {"300,0,0", 0xFF2C0000u},      // only the low 8 bits count
      {"1,2,3,4", 0x04010203u},
      {"1,2,3,4,5", def},
      {"#GG0000", 0xFF000000u},  // a non-hexadecimal character gives 0
      {"red", 0xFF000000u},
      {"1,,3", 0xFF010003u},  // a missing field takes its default
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseColor(TByteString(std::string_view(c.Text)), def), c.Expected) << c.Text;
  EXPECT_EQ(TextToColor(u"#00FF00"), 0xFF00FF00u);
  EXPECT_EQ(ByteStrToColor(TByteString(std::string_view("x,y,z,w,v"))), 0u);
}

TEST(FontParams, ComparisonsAndAssignment) {
  TFontParams a, b;
  MakeFontParams(a, u"Arial", 12.0f, 1, FColor(1, 2, 3), FColor(4, 5, 6), true);
  b = a;
  b.BackColor = FColor(9, 9, 9);
  EXPECT_TRUE(SameFontParams(a, b));
  EXPECT_TRUE(SameFontParamsColors(a, b));  // transparent: the background does not matter
  b.TransparentBack = false;
  // Both flags are cleared so that the two differ in the background alone; otherwise the flag
  // itself could cause the inequality.
  a.TransparentBack = false;
  EXPECT_FALSE(SameFontParamsColors(a, b));
  b.Name = u"arial";
  EXPECT_FALSE(SameFontParams(a, b));  // case-sensitive

  TFontParams dest = a;
  EXPECT_FALSE(AssignFontParams(dest, a, fpColors));  // equal colour blocks: nothing changes
  // The result tells whether anything changed. Here b differs in background and name, but only the
  // selected colours are copied.
  EXPECT_TRUE(AssignFontParams(dest, b, fpColors));
  EXPECT_EQ(dest.BackColor, FColor(9, 9, 9));
  EXPECT_EQ(dest.Name, u"Arial");  // not selected
  dest.Size = std::numeric_limits<float>::quiet_NaN();
  TFontParams nan = dest;
  EXPECT_TRUE(AssignFontParams(dest, nan, fpSize));  // NaN never equals
  EXPECT_FALSE(SameFontParams(dest, nan));
  EXPECT_EQ(FontStyleIndex(7), 3);
  EXPECT_TRUE(SameTextMetrics({10, 3, 13}, {10, 3, 13}));
  EXPECT_FALSE(SameTextMetrics({10, 3, 13}, {10, 4, 13}));
}

TEST(ClusterLength, SurrogatesAndCombiningMarks) {
  // The start index counts from 1: both marks join the e, giving 3, and the x ends the cluster.
  EXPECT_EQ(ClusterLength(u"e\u0301\u0302x", 1, 4), 3);
  EXPECT_EQ(ClusterLength(u"a\U0001F600", 2, 3), 2);
  EXPECT_EQ(ClusterLength(u"a\xD83D", 2, 2), 1);
  EXPECT_EQ(ClusterLength(u"ab", 2, 2), 1);
  EXPECT_EQ(ClusterLength(u"", 1, 0), 0);
  EXPECT_EQ(ClusterLength(u"e\u0301", 1, 1), 1);  // never beyond the given length
}
