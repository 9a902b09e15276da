/*
 * Checks the codec that packs text lines and their parameters into one colon-separated key and
 * reads them back. Encoding escapes the lines and then builds the key; decoding unescapes the
 * whole key and then splits it into fields. The shorter vector key is derived from a finished text
 * key. Decoders fill records owned by the caller, so several tests seed those records to see which
 * fields a key really overwrites.
 */
#include "show/text/TextParamsCodec.h"

#include <gtest/gtest.h>

namespace kyv {
namespace {

// Only the lines are escaped; the font name enters the key as it is.
std::u16string CodecKeyOf(const TTextLines& lines, const TTextParams& params, bool perGlyph) {
  return TextParamsToKey(EscapeTextLines(lines), params, perGlyph);
}

struct TDecoded {
  TTextLines Lines;
  TTextParams Params;
  bool PerGlyph = false;
};

// Unescaping comes first because the parser expects plain text, and it covers the whole key, font
// name included.
TDecoded Decode(std::u16string_view key) {
  TDecoded d;
  KeyToTextParams(UnescapeTextKey(key), d.Lines, d.Params, d.PerGlyph);
  return d;
}

TEST(TextParamsCodecTest, DefaultRecordWithHelloMakesTheKnownKeyAndDecodesBack) {
  const std::u16string key = CodecKeyOf({u"Hello"}, DefaultTextParams(), false);
  EXPECT_EQ(key, u"Text: Arial:1:0:0::1:1:0:0:\"<H>ello\"");
  const TDecoded d = Decode(key);
  EXPECT_EQ(d.Params, DefaultTextParams());
  EXPECT_FALSE(d.PerGlyph);
  EXPECT_EQ(d.Lines, TTextLines{u"Hello"});
}

// After the name the fields run scale, X and Y offset, style names, align, height ratio, line
// spacing, per-glyph flag and quoted text. The text comes last, so "x:y:z" can keep its colons.
TEST(TextParamsCodecTest, EveryWrittenFieldRoundTrips) {
  TTextParams p;
  p.FontName = u"Times New Roman";
  p.Style = 1 | 4 | 8;
  p.Align = 2;
  p.LineSpacing = -5;
  p.Scale = 2.5;
  p.HeightRatio = 0.75;
  p.OffsetX = 1.5f;
  p.OffsetY = -3;
  const TTextLines lines = {u"A<b", u"x:y:z", u"", u"ABC >> def", u"\"quoted\""};
  const std::u16string key = CodecKeyOf(lines, p, true);
  const std::u16string head =
      u"Text: Times New Roman:2.5:1.5:-3:Bold,Underline,StrikeOut:2:0.75:-5:1:";
  EXPECT_EQ(key.substr(0, head.size()), head);
  TDecoded d;
  d.Params.Color = 0x12345678;  // never written, so decoding keeps it
  KeyToTextParams(UnescapeTextKey(key), d.Lines, d.Params, d.PerGlyph);
  // Copying the seeded colour into p lets one comparison of whole records also prove that decoding
  // left it alone.
  p.Color = 0x12345678;
  EXPECT_EQ(d.Params, p);
  EXPECT_TRUE(d.PerGlyph);
  EXPECT_EQ(d.Lines, lines);
}

TEST(TextParamsCodecTest, NumbersAreWrittenWithSixTrimmedDecimals) {
  const struct {
    double scale;
    const char16_t* text;
  } cases[] = {{0.123456789, u"0.123457"}, {2.5, u"2.5"}, {3, u"3"}};
  for (const auto& c : cases) {
    TTextParams p;
    p.Scale = c.scale;
    EXPECT_EQ(CodecKeyOf({}, p, false),
              std::u16string(u"Text: Arial:") + c.text + u":0:0::1:1:0:0:\"\"");
  }
}

TEST(TextParamsCodecTest, UnreadableOrPartialFieldsFallBackOrStay) {
  // These seeds differ from the fallbacks 1, 1 and 0, so a field that was reset can be told from
  // one that was left alone.
  TTextParams seeded;
  seeded.Scale = 9;
  seeded.Align = 0;
  seeded.LineSpacing = 7;
  const struct {
    const char16_t* key;
    double scale;
    std::uint8_t align;
    std::int32_t spacing;
    std::uint8_t style;
    std::size_t lines;
  } cases[] = {
      {u"Text: Arial:x:0:0::7:1:1.5:0:\"a\"", 1.0, 7, 0, 0, 1},
      {u"Text: Arial:2:0:0:Bold,bold, Italic,Italic:x:1:12:0:\"\"", 2.0, 1, 12, 1 | 2, 0},
      {u"Text: Arial:2:0:0::258:1:0", 2.0, 2, 0, 0, 0},  // low byte of the align
      {u"Text: Arial:3", 3.0, 0, 7, 0, 0},               // the rest stays as it was
      {u"Text: Arial:1:0:0::1:1:0:0:\"", 1.0, 1, 0, 0, 1},
  };
  // An unreadable scale "x" gives 1 and the spacing "1.5" gives 0, not the seeded 9 and 7. Align
  // 258 is 0x102, so its low byte 2 remains. A key ending after the scale keeps align 0 and
  // spacing 7.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)));
    TTextParams p = seeded;
    TTextLines lines;
    bool perGlyph = true;
    KeyToTextParams(c.key, lines, p, perGlyph);
    EXPECT_EQ(p.Scale, c.scale);
    EXPECT_EQ(p.Align, c.align);
    EXPECT_EQ(p.LineSpacing, c.spacing);
    EXPECT_EQ(p.Style, c.style);
    EXPECT_EQ(lines.size(), c.lines);
  }
  TTextParams p;
  TTextLines lines;
  bool perGlyph = false;
  KeyToTextParams(u"Text: Some Font", lines, p, perGlyph);
  EXPECT_EQ(p.FontName, u"Some Font");
  KeyToTextParams(u"Text: Arial:1:0:0::1:1:0:0:\"", lines, p, perGlyph);
  EXPECT_EQ(lines, TTextLines{u"\""});
}

// CR LF and LF CR each count as one break, while two LFs leave a blank line between them. A break
// just before the closing quote adds no line.
TEST(TextParamsCodecTest, QuotedTextSplitsAtEveryKindOfLineBreak) {
  const struct {
    const char16_t* text;
    TTextLines lines;
  } cases[] = {
      {u"\"\"", {}},
      {u"", {}},
      {u"\"", {u"\""}},
      {u"\"a\r\nb\nc\rd\n\re\"", {u"a", u"b", u"c", u"d", u"e"}},
      {u"\"a\r\n\"", {u"a"}},
      {u"\"a\r\n\r\nb\"", {u"a", u"", u"b"}},
      {u"\"a\n\nb\"", {u"a", u"", u"b"}},
      {u"\"unclosed", {u"unclosed"}},
  };
  for (const auto& c : cases) {
    TTextLines lines;
    QuotedTextToLines(c.text, lines);
    EXPECT_EQ(lines, c.lines);
  }
}

// A run of capitals is wrapped in single brackets and a literal bracket is doubled. "A>b"
// therefore becomes "<A>>>b", where three brackets in a row must still decode to one.
TEST(TextParamsCodecTest, EscapingBracketsCapitalRunsAndUndoesExactly) {
  const struct {
    const char16_t* line;
    const char16_t* escaped;
  } cases[] = {
      {u"Hello World", u"<H>ello <W>orld"},
      {u"ABC", u"<ABC>"},
      {u"A<b", u"<A><<b"},
      {u"A>b", u"<A>>>b"},
      {u"a<>b", u"a<<>>b"},
      {u"<<", u"<<<<"},
      {u"\u00C4rger", u"<\u00C4>rger"},
      {u"x1:Y", u"x1:<Y>"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const TTextLines escaped = EscapeTextLines({c.line});
    EXPECT_EQ(escaped[0], c.escaped);
    EXPECT_EQ(UnescapeTextKey(escaped[0]), c.line);
  }
  // Lone and final brackets are copied.
  EXPECT_EQ(UnescapeTextKey(u"a>b<"), u"a>b<");
  // An opening bracket with text after it is dropped even when nothing closes the run.
  EXPECT_EQ(UnescapeTextKey(u"<abc"), u"abc");
}

// The name's brackets are not doubled on writing, so unescaping takes them for run marks and drops
// them.
TEST(TextParamsCodecTest, FontNamesWithAngleBracketsDoNotSurvive) {
  TTextParams p;
  p.FontName = u"My<Font>";
  EXPECT_EQ(Decode(CodecKeyOf({u"x"}, p, false)).Params.FontName, u"MyFont");
}

TEST(TextParamsCodecTest, VectorKeyKeepsNameStyleAndTextOnly) {
  const std::u16string text = u"Text: Arial:1:0:0:Bold:1:1:0:0:\"<AB>\"";
  EXPECT_EQ(TextKeyToVectorKey(text), u"VectTxt2: Arial:Bold:\"<AB>\"");
  // The two records and their per-glyph flags differ only in what the vector key leaves out, so
  // both must give the same key.
  TTextParams a, b;
  b.Scale = 0.5;
  b.OffsetX = 3;
  b.Align = 0;
  b.LineSpacing = 20;
  b.HeightRatio = 2;
  EXPECT_EQ(TextKeyToVectorKey(CodecKeyOf({u"Same", u"t:x"}, a, false)),
            TextKeyToVectorKey(CodecKeyOf({u"Same", u"t:x"}, b, true)));

  TFontParams font;
  // The vector key carries no size, so decoding must leave this one standing.
  font.Size = 72;
  TTextLines lines;
  VectorKeyToFontParams(UnescapeTextKey(TextKeyToVectorKey(text)), lines, font);
  EXPECT_EQ(font.Name, u"Arial");
  EXPECT_EQ(font.Style, 1);
  EXPECT_EQ(font.Size, 72);
  EXPECT_EQ(lines, TTextLines{u"AB"});
}

// Style bits are 1, 2, 4 and 8 in the order written, so 15 names all four. Empty and unknown names
// add no bit, and a flag is true only for exactly "1".
TEST(TextParamsCodecTest, StyleTextsAndFlags) {
  EXPECT_EQ(FontStyleToText(0), u"");
  EXPECT_EQ(FontStyleToText(15), u"Bold,Italic,Underline,StrikeOut");
  EXPECT_EQ(TextToFontStyle(u"StrikeOut,Italic,,Heavy"), 8 | 2);
  EXPECT_TRUE(KeyTextIsTrue(u"1"));
  for (const char16_t* t : {u"", u"0", u"01", u" 1", u"true"}) EXPECT_FALSE(KeyTextIsTrue(t));
}

}  // namespace
}  // namespace kyv
