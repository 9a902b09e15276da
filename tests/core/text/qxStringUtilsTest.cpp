/*
 * Exercises the UTF-16 text helpers: character sets and the scans built on them, trimming,
 * splitting, placeholder expansion, and the parsing of integers, hex digits and GUIDs. Positions
 * are 1-based throughout. The scans report a miss through a position just outside the searched
 * range, while the parsers answer with a flag, a fallback value or an exception.
 */
#include "core/text/qxStringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kyv;

namespace {
const TCharSet Blanks = {u' ', u'\t'};
const TCharSet Digits = TCharSet::Range(u'0', u'9');
}  // namespace

TEST(StringUtils, CharSetMembership) {
  TCharSet set = Digits + TCharSet{u'\xFF', u'\0'};
  EXPECT_TRUE(set.Contains(u'0'));
  EXPECT_TRUE(set.Contains(u'\xFF'));
  EXPECT_TRUE(set.Contains(u'\0'));
  EXPECT_FALSE(set.Contains(u'a'));
  EXPECT_FALSE(set.Contains(u'\x130'));  // 0x130 would be '0' in the low byte
  set.Include(u'\x131');                 // ignored
  EXPECT_FALSE(set.Contains(u'\x131'));
  EXPECT_FALSE(set.Contains(u'1' + 0x100));
  EXPECT_EQ(Digits.Bits[6], 0xFF);  // '0'..'7' = 48..55: byte 6
  // '8' and '9' are 56 and 57, bits 0 and 1 of byte 7, hence 0x03.
  EXPECT_EQ(Digits.Bits[7], 0x03);
}

TEST(StringUtils, SkipAndFind) {
  const std::u16string text = u"  \t12ab 3\x131";  // positions 1..10
  EXPECT_EQ(SkipCharSet(text, Blanks, 1), 4);
  EXPECT_EQ(SkipCharSet(text, Blanks, -5), 4);
  EXPECT_EQ(SkipCharSet(text, Blanks, 4), 4);
  // When nothing stops the scan the result is the length plus one, here 3 + 1.
  EXPECT_EQ(SkipCharSet(u"   ", Blanks, 1), 4);
  EXPECT_EQ(FindCharSet(text, Digits, 1), 4);
  EXPECT_EQ(FindCharSet(text, Digits, 6), 9);
  EXPECT_EQ(FindCharSet(text, Digits, 10), 11);  // U+0131 is not '1'

  // The last argument selects the direction: false runs from the start and misses with end + 1,
  // true runs from the end and misses with start - 1. The end is cut to the text first, so a
  // caller recognises a miss by a result outside the cut range.
  EXPECT_EQ(SkipCharSetRange(text, Blanks, 1, 3, false), 4);  // all in the set
  EXPECT_EQ(SkipCharSetRange(text, Blanks, 1, 3, true), 0);   // start - 1
  EXPECT_EQ(SkipCharSetRange(text, Blanks, 2, 3, true), 1);
  EXPECT_EQ(SkipCharSetRange(text, Digits, 4, 99, false), 6);  // end cut to the length
  EXPECT_EQ(SkipCharSetRange(text, Digits, 4, 5, false), 6);
  EXPECT_EQ(SkipCharSetRange(text, Blanks, 1, 99, true), 10);  // U+0131 stops the scan
  EXPECT_EQ(SkipCharSetRange(u"ab", Blanks, 1, 99, false), 1);
  EXPECT_EQ(SkipCharSetRange(u"  ", Blanks, 1, 99, false), 3);
  EXPECT_EQ(FindCharSetRange(text, Digits, 1, 99, true), 9);
  EXPECT_EQ(FindCharSetRange(text, Digits, 1, 8, true), 5);
  // The 5 is 6 - 1, a miss, although position 5 happens to hold a digit.
  EXPECT_EQ(FindCharSetRange(text, Digits, 6, 8, true), 5);   // none: start - 1
  EXPECT_EQ(FindCharSetRange(text, Digits, 6, 8, false), 9);  // none: end + 1
  EXPECT_EQ(FindCharSetRange(text, Digits, 1, 99, false), 4);
  // The end 5 is cut to 0 for the empty text, and the forward miss is then 0 + 1.
  EXPECT_EQ(FindCharSetRange(u"", Digits, 1, 5, false), 1);
}

TEST(StringUtils, Trimming) {
  EXPECT_EQ(TrimBlanks(u"  a b  "), u"a b");
  EXPECT_EQ(TrimBlanks(u"\ta \t"), u"\ta \t");  // spaces only
  EXPECT_EQ(TrimBlanks(u"    "), u"");
  EXPECT_EQ(TrimBlanks(u""), u"");
  EXPECT_EQ(TrimRightControls(u" a\r\n\t \x01"), u" a");
  EXPECT_EQ(TrimRightControls(u"a\x7F"), u"a\x7F");
  EXPECT_EQ(TrimRightControls(u"\r\n"), u"");
}

TEST(StringUtils, SplitWordsWithPrefix) {
  using Words = std::vector<std::u16string>;
  EXPECT_EQ(SplitWordsWithPrefix(u"tif tiff webp", u"."), (Words{u".tif", u".tiff", u".webp"}));
  // Any character below 33 separates, however many stand together; "!" (33) does not.
  EXPECT_EQ(SplitWordsWithPrefix(u"\t a\r\n\x01"
                                 u"b!c  ",
                                 u""),
            (Words{u"a", u"b!c"}));
  // Separators alone yield no words, so the prefix does not come back by itself.
  EXPECT_EQ(SplitWordsWithPrefix(u" \t ", u"."), Words{});
}

TEST(StringUtils, ExpandPlaceholders) {
  const struct {
    std::u16string templ;
    std::vector<std::u16string> args;
    std::u16string result;
  } cases[] = {
      {u"\"%1\" is not a valid integer value", {u"12x"}, u"\"12x\" is not a valid integer value"},
      {u"a%2b", {u"X"}, u"ab"},
      {u"100%%", {}, u"100%"},
      {u"%x%1", {u"Y"}, u"xY"},  // "%" before a letter vanishes, the letter stays unscanned
      {u"%7", {u"a"}, u""},
      {u"%2-%1-%10", {u"a", u"b"}, u"b-a-"},
      {u"%1", {u"%1%2"}, u"%1%2"},  // inserted text is not scanned
      {u"%99999999999999999999!", {u"a"}, u"!"},
      {u"%0x", {u"a"}, u"x"},  // "%0" removed, the "x" passed over
      {u"end%", {u"a"}, u"end"},
  };
  // The digits after "%" are read as one number, so "%10" asks for the tenth argument and not for
  // the first followed by "0". A number without an argument is replaced by nothing: "%2-%1-%10"
  // with a and b gives "b-a-".
  for (const auto& c : cases)
    EXPECT_EQ(ExpandPlaceholders(c.templ, c.args), c.result) << testing::PrintToString(c.templ);
}

TEST(StringUtils, IntegerParsing) {
  const struct {
    std::u16string text;
    bool valid;
    std::int32_t value;
  } cases[] = {
      {u"0", true, 0},
      {u"123", true, 123},
      {u"-45", true, -45},
      {u"+7", true, 7},
      {u"2147483647", true, 2147483647},
      {u"-2147483648", true, -2147483647 - 1},
      {u"2147483648", false, 0},
      {u"-2147483649", false, 0},
      {u"99999999999999999999", false, 0},
      {u"", false, 0},
      {u"-", false, 0},
      {u"12x", false, 0},
      {u"1 2", false, 0},
      {u"\x661", false, 0},  // an Arabic-Indic digit is not a decimal digit here
  };
  for (const auto& c : cases) {
    // -99 is not among the valid values in the table, so getting it back proves that the fallback
    // was taken.
    EXPECT_EQ(StrToIntOr(c.text, -99), c.valid ? c.value : -99) << testing::PrintToString(c.text);
    if (c.valid) {
      EXPECT_EQ(StrToIntChecked(c.text), c.value);
    }
  }
  try {
    StrToIntChecked(u"12x");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "\"12x\" is not a valid integer value");
  }
  // Text outside ASCII has to fail with the same exception type.
  EXPECT_THROW(StrToIntChecked(u"é"), EConvertError);
}

TEST(StringUtils, HexParsing) {
  std::uint32_t v = 0;
  EXPECT_TRUE(ParseHexDigits(u"x1aF9", 2, 4, v));
  EXPECT_EQ(v, 0x1AF9u);
  EXPECT_TRUE(ParseHexDigits(u"FFFFFFFF", 1, 8, v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_TRUE(ParseHexDigits(u"abc", 2, 0, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(ParseHexDigits(u"12g4", 1, 4, v));
  EXPECT_FALSE(ParseHexDigits(u"12", 2, 2, v));  // beyond the text
  // A start below 1 is refused here, not raised to 1 as SkipCharSet does.
  EXPECT_FALSE(ParseHexDigits(u"12", 0, 1, v));

  std::uint16_t w = 7;
  EXPECT_TRUE(ParseHexWord(u"12345", 1, 5, w));
  // Higher digits are dropped: 0x12345 keeps its low 16 bits, 0x2345, just as 0x1FE becomes 0xFE
  // for a byte below.
  EXPECT_EQ(w, 0x2345);
  EXPECT_FALSE(ParseHexWord(u"z", 1, 1, w));
  EXPECT_EQ(w, 0x2345);  // written only on success
  std::uint8_t b = 9;
  EXPECT_TRUE(ParseHexByte(u"1fe", 1, 3, b));
  EXPECT_EQ(b, 0xFE);
  EXPECT_FALSE(ParseHexByte(u"-1", 1, 2, b));
  EXPECT_EQ(b, 0xFE);
}

TEST(StringUtils, TextToGUID) {
  // The first three groups are read as numbers; the last two supply eight bytes in text order, so
  // B31D becomes 0xB3, 0x1D.
  const TGUID expected = {
      0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  for (const std::u16string text :
       {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", u"{6b29fc40-ca47-1067-b31d-00dd010662da}"}) {
    TGUID g;
    ASSERT_TRUE(TryTextToGUID(text, g));
    EXPECT_EQ(g, expected);
  }
  const std::u16string bad[] = {
      u"6B29FC40-CA47-1067-B31D-00DD010662DA",     // no braces, 36
      u"{6B29FC40-CA47-1067-B31D-00DD010662D}",    // 37
      u"{6B29FC40-CA47-1067-B31D-00DD010662DAA}",  // 39
      u"(6B29FC40-CA47-1067-B31D-00DD010662DA}",  u"{6B29FC40-CA47-1067-B31D-00DD010662DA)",
      u"{6B29FC40ACA47-1067-B31D-00DD010662DA}",  u"{6B29FC40-CA47A1067-B31D-00DD010662DA}",
      u"{6B29FC40-CA47-1067AB31D-00DD010662DA}",  u"{6B29FC40-CA47-1067-B31DA00DD010662DA}",
      u"{6B29FC4G-CA47-1067-B31D-00DD010662DA}",  u"{6B29FC40-CA47-1067-B31D-00DD010662DX}",
      u"{6B29FC40-CA47-1067-B3 D-00DD010662DA}",  u"{6B29FC40-CA47-1067-B31D-00DD0-0662DA}",
  };
  // Braces belong at positions 1 and 38 and dashes at 10, 15, 20 and 25. The rows with an A in
  // place of a dash use a valid hex digit, so it takes a check of the dash itself to refuse them.
  for (const auto& text : bad) {
    TGUID g = expected;
    EXPECT_FALSE(TryTextToGUID(text, g)) << testing::PrintToString(text);
  }
}
