// Independent probes of the text key and vector key string forms: the written fields, the
// field-by-field decoding with its fallbacks, the escaping of capitals and angle brackets, and
// the quoted text with its line breaks.
#include <gtest/gtest.h>

#include <string>

#include "show/text/TextParamsCodec.h"

namespace kyv {
namespace {

// Code units of 0x80 and above become '?', so use it for messages and for keys known to be ASCII.
std::string NarrowKey(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Undoes the escaping over the whole key before it is split into fields, the reverse of escaping
// the lines and then writing the key. Fields the key does not carry keep the default values, and a
// true perGlyph can come only from the key.
TTextParams Decode(std::u16string_view key, TTextLines& lines, bool& perGlyph) {
  TTextParams params = DefaultTextParams();
  perGlyph = false;
  KeyToTextParams(UnescapeTextKey(key), lines, params, perGlyph);
  return params;
}

TEST(TextKeysProbe, DefaultRecordWithHelloWritesAndReadsBack) {
  const TTextParams defaults;
  EXPECT_EQ(DefaultTextParams(), defaults);
  EXPECT_EQ(defaults.FontName, u"Arial");
  EXPECT_EQ(defaults.Align, 1);
  EXPECT_EQ(defaults.Color, 0xFFFFFFFFu);

  const std::u16string key = TextParamsToKey(EscapeTextLines({u"Hello"}), defaults, false);
  // Ten fields: font, scale, the two offsets, style, alignment, height ratio, spacing, flag and
  // quoted text. Capitals are bracketed in the text but not in the font name, because only the
  // lines were escaped.
  EXPECT_EQ(NarrowKey(key), "Text: Arial:1:0:0::1:1:0:0:\"<H>ello\"");

  TTextLines lines;
  bool perGlyph = true;
  const TTextParams back = Decode(key, lines, perGlyph);
  EXPECT_EQ(back, defaults);
  EXPECT_FALSE(perGlyph);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], u"Hello");
}

TEST(TextKeysProbe, NumbersAreWrittenTrimmed) {
  struct Case {
    double scale;
    float offsetX;
    double heightRatio;
    std::int32_t spacing;
    const char* expected;
  };
  const Case cases[] = {
      {0.123456789, 0, 1, 0, "Text: Arial:0.123457:0:0::1:1:0:0:\"\""},
      {2.5, -1.25f, 0.5, -5, "Text: Arial:2.5:-1.25:0::1:0.5:-5:0:\"\""},
      {3, 0, 1, 120, "Text: Arial:3:0:0::1:1:120:0:\"\""},
  };
  // Six decimals are kept, so 0.123456789 becomes 0.123457, and trailing zeros go: 2.5 stays 2.5
  // and 3 has no point.
  for (const Case& c : cases) {
    TTextParams params;
    params.Scale = c.scale;
    params.OffsetX = c.offsetX;
    params.HeightRatio = c.heightRatio;
    params.LineSpacing = c.spacing;
    EXPECT_EQ(NarrowKey(TextParamsToKey({}, params, false)), c.expected) << c.scale;
  }
  TTextParams styled;
  styled.Style = 1 | 8;
  styled.Align = 2;
  styled.Color = 0xFF00FF00;  // never written
  // Style bits 1 and 8 are written as names, and the two lines are joined by one CR LF inside the
  // quotes.
  EXPECT_EQ(NarrowKey(TextParamsToKey({u"a", u"b"}, styled, true)),
            "Text: Arial:1:0:0:Bold,StrikeOut:2:1:0:1:\"a\r\nb\"");
}

TEST(TextKeysProbe, FieldsFallBackOneByOne) {
  struct Case {
    const char* key;
    std::uint8_t align;
    std::int32_t spacing;
    double scale;
    double heightRatio;
    float offsetY;
  };
  // Start from a record whose fields differ from the defaults, to see which fields a key sets.
  const Case cases[] = {
      {"Text: F:2:0:0::7:1:3:0:\"\"", 7, 3, 2, 1, 0},
      {"Text: F:x:0:y::x:z:1.5:0:\"\"", 1, 0, 1, 1, 0},
      {"Text: F:2:0:0::257:1:-4:0:\"\"", 1, -4, 2, 1, 0},
      {"Text: F:2:0:0::-1:1:0:0:\"\"", 255, 0, 2, 1, 0},
      {"Text: F:2:0:2.5", 9, 9, 2, 9, 2.5f},  // short key: the rest is left alone
  };
  // Every checked number starts at 9, so a 9 afterwards means the field was not touched.
  // Unreadable numbers do not keep it but fall back: x gives scale 1 and alignment 1, and 1.5 as
  // spacing gives 0. Alignment is a byte, so -1 wraps to 255 and 257 to 1. The short key ends
  // after the second offset, so alignment, spacing and height ratio keep their 9.
  for (const Case& c : cases) {
    TTextParams params;
    params.Align = 9;
    params.LineSpacing = 9;
    params.Scale = 9;
    params.HeightRatio = 9;
    params.OffsetY = 9;
    TTextLines lines;
    bool perGlyph = true;
    // Widens the characters one by one, which is right for ASCII keys such as these.
    KeyToTextParams(std::u16string(c.key, c.key + std::char_traits<char>::length(c.key)), lines,
                    params, perGlyph);
    EXPECT_EQ(params.FontName, u"F") << c.key;
    EXPECT_EQ(params.Align, c.align) << c.key;
    EXPECT_EQ(params.LineSpacing, c.spacing) << c.key;
    EXPECT_DOUBLE_EQ(params.Scale, c.scale) << c.key;
    EXPECT_DOUBLE_EQ(params.HeightRatio, c.heightRatio) << c.key;
    EXPECT_FLOAT_EQ(params.OffsetY, c.offsetY) << c.key;
    EXPECT_TRUE(lines.empty()) << c.key;
  }
  // No ":" after the prefix: the whole rest is the font name, nothing else changes.
  TTextParams params;
  // Neither this scale nor the true perGlyph is a default, so a reset of either would show.
  params.Scale = 4;
  TTextLines lines;
  bool perGlyph = true;
  KeyToTextParams(u"Text: Times New Roman", lines, params, perGlyph);
  EXPECT_EQ(params.FontName, u"Times New Roman");
  EXPECT_DOUBLE_EQ(params.Scale, 4);
  EXPECT_TRUE(perGlyph);
  // Keys shorter than the prefix: nothing to read, nothing changes.
  for (const char16_t* key : {u"", u"Te", u"Text:"}) {
    // Even "Text:" is too short, since the prefix includes the space after the colon.
    TTextParams untouched;
    untouched.FontName = u"Keep";
    KeyToTextParams(key, lines, untouched, perGlyph);
    EXPECT_EQ(untouched.FontName, u"Keep") << NarrowKey(key);
  }
  EXPECT_TRUE(lines.empty());
  // A key too short to read still gives a complete vector key, with font, style and text empty.
  EXPECT_EQ(TextKeyToVectorKey(u"Te"), u"VectTxt2: ::");
}

TEST(TextKeysProbe, QuotedTextAndLineBreaks) {
  struct Case {
    std::u16string field;
    TTextLines lines;
  };
  const Case cases[] = {
      {u"\"\"", {}},
      {u"\"", {u"\""}},
      {u"", {}},
      {u"\"a:b:c\"", {u"a:b:c"}},
      {u"\"a\r\nb\r\n\"", {u"a", u"b"}},
      {u"\"a\n\rb\"", {u"a", u"b"}},
      {u"\"a\r\rb\"", {u"a", u"", u"b"}},
      {u"\"a\nb\"", {u"a", u"b"}},
  };
  // A surrounding pair of quotes is removed, while a lone quote is text. CR LF and LF CR count as
  // one break, but CR CR is two and gives an empty line between. A break at the very end adds no
  // line.
  for (const Case& c : cases) {
    // The earlier entry shows that lines are appended to the list and do not replace it.
    TTextLines lines{u"before"};
    QuotedTextToLines(c.field, lines);
    TTextLines expected{u"before"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected) << NarrowKey(c.field);
  }
  EXPECT_EQ(LinesToQuotedText({}), u"\"\"");
  // The empty middle line shows up as two breaks in a row.
  EXPECT_EQ(LinesToQuotedText({u"x", u"", u"y"}), u"\"x\r\n\r\ny\"");

  // A line with colons and quotes survives the whole key round trip (field 10 runs to the end).
  const TTextLines original{u"Time: 10:30", u"say \"Hi\"", u"(x<y>z)"};
  const std::u16string key = TextParamsToKey(EscapeTextLines(original), TTextParams{}, true);
  TTextLines lines;
  bool perGlyph = false;
  const TTextParams back = Decode(key, lines, perGlyph);
  EXPECT_EQ(lines, original);
  EXPECT_TRUE(perGlyph);
  EXPECT_EQ(back, TTextParams{});
}

TEST(TextKeysProbe, EscapingBracketsRunsOfCapitals) {
  struct Case {
    std::u16string line;
    std::u16string escaped;
  };
  const Case cases[] = {
      {u"Hello World", u"<H>ello <W>orld"},
      {u"ABC", u"<ABC>"},
      {u"A<b", u"<A><<b"},
      {u"A>", u"<A>>>"},
      {u"a<b>c", u"a<<b>>c"},
      {u"xY", u"x<Y>"},
      {u"AB CD", u"<AB> <CD>"},
      {u"", u""},
      {u"\u00C9t\u00E9", u"<\u00C9>t\u00E9"},
  };
  for (const Case& c : cases) {
    const TTextLines escaped = EscapeTextLines({c.line});
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_EQ(escaped[0], c.escaped) << NarrowKey(c.line);
    EXPECT_EQ(UnescapeTextKey(escaped[0]), c.line) << NarrowKey(c.line);
  }
  // Lone and final brackets are copied.
  EXPECT_EQ(UnescapeTextKey(u"a>b"), u"a>b");
  EXPECT_EQ(UnescapeTextKey(u"ab<"), u"ab<");
  EXPECT_EQ(UnescapeTextKey(u"ab>"), u"ab>");
  EXPECT_EQ(UnescapeTextKey(u"<abc"), u"abc");  // no closing bracket: to the end
}

TEST(TextKeysProbe, FontNameWithAngleBracketDoesNotSurvive) {
  TTextParams params;
  // The font name is written unescaped, but Decode unescapes the whole key, so this single < is
  // read as an opening bracket.
  params.FontName = u"Odd<Font";
  const std::u16string key = TextParamsToKey(EscapeTextLines({u"Hi"}), params, false);
  TTextLines lines;
  bool perGlyph = false;
  EXPECT_NE(Decode(key, lines, perGlyph).FontName, u"Odd<Font");
}

TEST(TextKeysProbe, StylesAndFlags) {
  EXPECT_EQ(FontStyleToText(0), u"");
  // Bits 1, 2, 4 and 8 stand for Bold, Italic, Underline and StrikeOut. The names are written in
  // that order, joined by commas without spaces.
  EXPECT_EQ(FontStyleToText(15), u"Bold,Italic,Underline,StrikeOut");
  EXPECT_EQ(FontStyleToText(2 | 4), u"Italic,Underline");
  struct Case {
    std::u16string text;
    std::uint8_t style;
  };
  const Case cases[] = {{u"Bold,Italic,Underline,StrikeOut", 15},
                        {u"Bold, Italic", 1},
                        {u"bold", 0},
                        {u"Strikeout,Underline,X", 4},
                        {u"", 0}};
  // Names must match exactly, and unknown ones are skipped: in "Bold, Italic" the second name
  // starts with a space, so only bit 1 is set, and "Strikeout" fails on its small o, which leaves
  // 4 for Underline.
  for (const Case& c : cases) EXPECT_EQ(TextToFontStyle(c.text), c.style) << NarrowKey(c.text);
  EXPECT_EQ(BoolToKeyText(true), u"1");
  EXPECT_EQ(BoolToKeyText(false), u"0");
  EXPECT_TRUE(KeyTextIsTrue(u"1"));
  for (const char16_t* text : {u"01", u"true", u"", u" 1", u"2"})
    EXPECT_FALSE(KeyTextIsTrue(text)) << NarrowKey(text);
}

TEST(TextKeysProbe, VectorKeys) {
  // Font, style and text are carried over, and the text stays in its escaped form.
  EXPECT_EQ(NarrowKey(TextKeyToVectorKey(u"Text: Arial:1:0:0:Bold:1:1:0:0:\"<AB>\"")),
            "VectTxt2: Arial:Bold:\"<AB>\"");
  // Scale, offsets, alignment, ratio, spacing and flag do not reach the vector key.
  TTextParams a, b;
  b.Scale = 3;
  b.OffsetX = 7;
  b.Align = 0;
  b.HeightRatio = 2;
  b.LineSpacing = 4;
  const TTextLines lines = EscapeTextLines({u"One: A", u"two"});
  EXPECT_EQ(TextKeyToVectorKey(TextParamsToKey(lines, a, false)),
            TextKeyToVectorKey(TextParamsToKey(lines, b, true)));

  TTextLines back;
  TFontParams font;
  // The vector key has no size field, so a size set beforehand must still be there after reading.
  font.Size = 72;
  // The key is unescaped before it is split, as in Decode. The colon in "One: A" does no harm
  // because the text is the last field.
  VectorKeyToFontParams(
      UnescapeTextKey(TextKeyToVectorKey(TextParamsToKey(lines, TTextParams{}, false))), back,
      font);
  EXPECT_EQ(font.Name, u"Arial");
  EXPECT_EQ(font.Style, 0);
  EXPECT_FLOAT_EQ(font.Size, 72);
  EXPECT_EQ(back, (TTextLines{u"One: A", u"two"}));

  TTextLines styled;
  // Reuses font, so the old name and style must be replaced. The order of the style names does not
  // matter: Italic,Bold gives 2 | 1 = 3.
  VectorKeyToFontParams(u"VectTxt2: Courier:Italic,Bold:\"x\"", styled, font);
  EXPECT_EQ(font.Name, u"Courier");
  EXPECT_EQ(font.Style, 3);
  EXPECT_EQ(styled, TTextLines{u"x"});
}

}  // namespace
}  // namespace kyv
