/*
 * Pins down the UTF-16 helpers for case, comparison and code pages with literal inputs and
 * results. The cases dwell on the edges of ranges: starts before or past the text, counts that are
 * too long, and a code page that is not known. Text that exceeds the converters' local buffers
 * gets its own checks. The main expectation for accented ANSI text is computed at run time, as the
 * system's code page differs between machines.
 */
#include "core/text/kvStringUtils.h"

#include <gtest/gtest.h>

#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8.h"
#include "platform/os/WinNls.h"

using namespace kyv;

namespace {

std::string Str(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(kvStringUtils, ChangeCase) {
  EXPECT_EQ(UpperCaseText(u"abc"), u"ABC");
  EXPECT_EQ(UpperCaseText(u"a\u00E9"), u"A\u00C9");
  // After the first non-ASCII unit the platform mapping converts the rest, ASCII included.
  EXPECT_EQ(UpperCaseText(u"ab\u00E4c\u00FF"), u"AB\u00C4C\u0178");
  EXPECT_EQ(UpperCaseText(u"stra\u00DFe"), u"STRA\u00DFE") << "no expansion of sharp s";
  EXPECT_EQ(LowerCaseText(u"\u00C4PFEL.JPG"), u"\u00E4pfel.jpg");
  // The surrogate pair is mapped as one character, so U+10400 becomes U+10428.
  EXPECT_EQ(LowerCaseText(u"\U00010400x"), u"\U00010428x");
  EXPECT_EQ(LowerCaseRange(u"ABCDEF", 2, 3), u"bcd");
  EXPECT_EQ(UpperCaseLeft(u"abc", 2), u"AB");
  // Ranges count from 1. A start of 0 is taken as 1 with the count unchanged, so 2 units are
  // converted, and a count of 99 is cut at the end.
  EXPECT_EQ(UpperCaseRange(u"abc", 0, 2), u"AB");
  EXPECT_EQ(UpperCaseRange(u"abc", 2, 99), u"BC");
  EXPECT_EQ(UpperCaseRange(u"abc", 4, 1), u"");
  EXPECT_EQ(UpperCaseLeft(u"abc", -1), u"");
  EXPECT_THROW(ChangeCase(u"abc", 1, 3, 2), EAssertionFailed);
}

TEST(kvStringUtils, CompareUnicode) {
  EXPECT_LT(CompareUnicode(u"abc", u"abd", false), 0);
  // When one text is the start of the other the result is exactly -1 or 1; at a differing unit
  // only the sign is checked.
  EXPECT_EQ(CompareUnicode(u"ab", u"abc", false), -1);
  EXPECT_EQ(CompareUnicode(u"abc", u"ab", false), 1);
  EXPECT_EQ(CompareUnicode(u"ABC", u"abc", true), 0);
  EXPECT_NE(CompareUnicode(u"ABC", u"abc", false), 0);
  EXPECT_GT(CompareUnicode(u"\uFFFF", u"a", false), 0) << "units compare unsigned";
  EXPECT_EQ(CompareUnicode(u"", u"", false), 0);
  EXPECT_LT(CompareUnicode(u"abc", u"ABCD", true), 0);
}

TEST(kvStringUtils, CodePages) {
  struct Case {
    win::UINT codePage;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {1252, u"\u00E9\u20AC", "\xE9\x80"},
      {1251, u"\u0410\u044F", "\xC0\xFF"},
      {65001, u"\u4E2D\u6587\u5B57", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"},  // needs a size query
      {65001, u"\U0001F600", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // UnicodeToMultiByte counts from 1 and MultiByteToUnicode from 0; the count of 100 is cut to
    // the text.
    EXPECT_EQ(Str(UnicodeToMultiByte(c.text, 1, 100, c.codePage)), c.bytes) << c.codePage;
    EXPECT_EQ(MultiByteToUnicode(AsBytes(c.bytes), 0, 100, c.codePage), c.text) << c.codePage;
  }
  EXPECT_EQ(Str(UnicodeToMultiByte(u"a\u4E2Db", 1, 3, 1252)), "a?b");
  EXPECT_EQ(Str(UnicodeToMultiByte(u"abcd", 2, 2, 1252)), "bc");
  EXPECT_TRUE(UnicodeToMultiByte(u"abcd", 5, 2, 1252).empty());
  // A negative start becomes 0 and the count stays 2.
  EXPECT_EQ(MultiByteToUnicode(AsBytes("abcd"), -1, 2, 1252), u"ab");
  EXPECT_EQ(MultiByteToUnicode(AsBytes("abcd"), 3, 9, 1252), u"d");
  EXPECT_EQ(MultiByteToUnicode(AsBytes("abcd"), 4, 9, 1252), u"");
  EXPECT_EQ(MultiByteToUnicode(AsBytes("abcd"), 0, 4, 12345), u"") << "unknown code page";
  EXPECT_TRUE(UnicodeToMultiByte(u"abcd", 1, 4, 12345).empty());

  // Past the local buffers.
  std::u16string longText;
  std::string longUtf8;
  // 1500 one-byte and 1500 three-byte characters make 6000 bytes from 3000 units, so a size taken
  // from the input length would be too small.
  for (int i = 0; i < 3000; ++i) {
    longText += i % 2 ? u'\u4E2D' : u'x';
    longUtf8 += i % 2 ? "\xE4\xB8\xAD" : "x";
  }
  EXPECT_EQ(Str(UnicodeToMultiByte(longText, 1, 3000, 65001)), longUtf8);
  EXPECT_EQ(MultiByteToUnicode(AsBytes(longUtf8), 0, 1 << 20, 65001), longText);
  const std::string longLatin(5000, '\xE9');
  EXPECT_EQ(MultiByteToUnicode(AsBytes(longLatin), 0, 5000, 1252), std::u16string(5000, u'\u00E9'));
  EXPECT_EQ(Str(UnicodeToMultiByte(std::u16string(5000, u'\u00E9'), 1, 5000, 1252)), longLatin);
}

TEST(kvStringUtils, AnsiText) {
  EXPECT_EQ(UnicodeToAnsiText(u"plain"), "plain");
  EXPECT_EQ(AnsiTextToUnicode("plain"), u"plain");
  EXPECT_EQ(AnsiRangeToUnicode("plain", 2, 3), u"lai");
  EXPECT_EQ(UnicodeRangeToAnsiText(u"plain", 0, 2), "pl");
  EXPECT_EQ(AnsiTextToUnicode(""), u"");
  const std::u16string accented = u"caf\u00E9";
  EXPECT_EQ(UnicodeToAnsiText(accented), Str(UnicodeToMultiByte(accented, 1, 4, win::GetACP())));
  // The literal holds only for page 1252, so other systems skip it.
  if (win::GetACP() == 1252) {
    EXPECT_EQ(UnicodeToAnsiText(accented), "caf\xE9");
    EXPECT_EQ(AnsiTextToUnicode("caf\xE9"), accented);
  }
}
