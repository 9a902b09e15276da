#include "core/text/qxUnicodeConverter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8.h"

using namespace kyv;

TEST(qxUnicodeConverter, CutOffSequenceWaitsForMoreBytes) {
  const std::string all = "\x41\xE2\x82\xAC";  // "A€"
  std::int32_t position = 0;
  std::u16string out;
  EXPECT_TRUE(UTF8ToUnicode(AsBytes(all), position, 3, out));
  EXPECT_EQ(out, u"A");
  EXPECT_EQ(position, 1);
  EXPECT_TRUE(UTF8ToUnicode(AsBytes(all), position, 4, out));
  EXPECT_EQ(out, u"\u20AC");
  EXPECT_EQ(position, 4);
}

TEST(qxUnicodeConverter, CountsAndDecodesBothSupplementaryForms) {
  const std::string text = "a\xF0\x9F\x98\x80\xED\xA0\xBD\xED\xB8\x80";
  std::int32_t position = 0, units = 0;
  EXPECT_TRUE(UTF8CountUnits(AsBytes(text), position, 1000, units));
  EXPECT_EQ(units, 5);
  EXPECT_EQ(position, 11);
  position = 0;
  std::u16string out;
  EXPECT_TRUE(UTF8ToUnicode(AsBytes(text), position, 1000, out));
  EXPECT_EQ(out, u"a\U0001F600\U0001F600");
}

TEST(qxUnicodeConverter, InvalidLeadByteStopsWithFalse) {
  const std::string text =
      "ab\x80"
      "cd";
  std::int32_t position = 0, units = 0;
  EXPECT_FALSE(UTF8CountUnits(AsBytes(text), position, 5, units));
  EXPECT_EQ(units, 2);
  EXPECT_EQ(position, 2);
  position = 0;
  std::u16string out;
  EXPECT_FALSE(UTF8ToUnicode(AsBytes(text), position, 5, out));
  EXPECT_EQ(out, u"ab");
  EXPECT_EQ(position, 2);
}

TEST(qxUnicodeConverter, MalformedSequencesNeverStopTheReader) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  };
  const Case cases[] = {
      // A non-continuation byte ends the sequence and is read as the character it is.
      {"\xC3\x41z", u"\uFFFDAz"},
      // Four-byte forms that name no supplementary character are replaced byte by byte.
      {"\xF5\x80\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"\xF0\x41\x41\x41z", u"\uFFFDAAAz"},
  };
  for (const Case& c : cases) {
    std::int32_t position = 0;
    std::u16string out;
    EXPECT_TRUE(UTF8ToUnicode(AsBytes(c.bytes), position, 100, out));
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(position, static_cast<std::int32_t>(c.bytes.size()));
  }
}

TEST(qxUnicodeConverter, SurrogatesOfCodePoints) {
  char16_t high, low;
  CodePointToUTF16(0x10437, high, low);
  EXPECT_EQ(high, 0xD801);
  EXPECT_EQ(low, 0xDC37);
  for (std::uint32_t bad : {0xFFFFu, 0x110000u}) {
    EXPECT_THROW(CodePointToUTF16(bad, high, low), EAssertionFailed);
  }
  try {
    CodePointToUTF16(0x20, high, low);
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.what(),
                testing::StartsWith("Illegal char range for surrogates (qxUnicodeConverter, line"));
  }
}

namespace {

struct TIllFormedCase {
  const char* Name;
  std::string Bytes;
  std::u16string Expected;
  bool Complete = true;  // false: a byte that starts no sequence stops the decoding there
};

// The ill-formed sequences of the Unicode decoder test cases, each followed by a plain
// character to show that the reading goes on right after the replaced bytes.
const std::vector<TIllFormedCase>& IllFormedCases() {
  static const std::vector<TIllFormedCase> cases = {
      // Overlong forms of '/' and of the largest value of each length, and overlong zeros.
      {"overlong / 2", "\xC0\xAFz", u"\uFFFD\uFFFDz"},
      {"overlong / 3", "\xE0\x80\xAFz", u"\uFFFD\uFFFD\uFFFDz"},
      {"overlong / 4", "\xF0\x80\x80\xAFz", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"overlong max 2", "\xC1\xBFz", u"\uFFFD\uFFFDz"},
      {"overlong max 3", "\xE0\x9F\xBFz", u"\uFFFD\uFFFD\uFFFDz"},
      {"overlong max 4", "\xF0\x8F\xBF\xBFz", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"overlong nul 2", "\xC0\x80z", u"\uFFFD\uFFFDz"},
      {"overlong nul 3", "\xE0\x80\x80z", u"\uFFFD\uFFFD\uFFFDz"},
      {"overlong nul 4", "\xF0\x80\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      // Single surrogates, and a pair in the wrong order.
      {"lone D800", "\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},
      {"lone DB7F", "\xED\xAD\xBFz", u"\uFFFD\uFFFD\uFFFDz"},
      {"lone DBFF", "\xED\xAF\xBFz", u"\uFFFD\uFFFD\uFFFDz"},
      {"lone DC00", "\xED\xB0\x80z", u"\uFFFD\uFFFD\uFFFDz"},
      {"lone DFFF", "\xED\xBF\xBFz", u"\uFFFD\uFFFD\uFFFDz"},
      {"low then high", "\xED\xB0\x80\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"high then high", "\xED\xA0\x80\xED\xA0\x80\xED\xB0\x80z", u"\uFFFD\uFFFD\uFFFD\U00010000z"},
      // Values above U+10FFFF and lead bytes of such values.
      {"110000", "\xF4\x90\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"lead F5", "\xF5\x80\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"lead F7", "\xF7\xBF\xBF\xBFz", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      // Sequences with their last continuation bytes missing: one replacement each.
      {"cut 2", "\xDFz", u"\uFFFDz"},
      {"cut 3", "\xEF\xBFz", u"\uFFFDz"},
      {"cut 4", "\xF4\x8F\xBFz", u"\uFFFDz"},
      {"cut E0", "\xE0\xA0z", u"\uFFFDz"},
      {"cut all", "\xC3\xE2\x82\xF0\x9F\x98z", u"\uFFFD\uFFFD\uFFFDz"},
      // Lonely lead bytes followed by a blank.
      {"lonely C0", "\xC0 \xC1 \xE0 \xF0 \xF4 z", u"\uFFFD \uFFFD \uFFFD \uFFFD \uFFFD z"},
      // The mixed example of the standard: every maximal subpart is one replacement, up to the
      // stray continuation byte after "b", which no lead byte opened.
      {"mixed",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c",
       u"a\uFFFD\uFFFD\uFFFDb", false},
      {"stray", "\x80z", u"", false},
      {"FE", "a\xFEz", u"a", false},
      {"FF", "\xFFz", u"", false},
      // Well-formed neighbours of the cases above decode as they are.
      {"boundaries", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBFz",
       u"\u0080\u07FF\u0800\uD7FF\uE000\U0010FFFFz"},
      {"pair", "\xED\xA0\x80\xED\xB0\x80z", u"\U00010000z"},
  };
  return cases;
}

}  // namespace

TEST(qxUnicodeConverter, IllFormedSequencesBecomeReplacementCharacters) {
  for (const TIllFormedCase& c : IllFormedCases()) {
    SCOPED_TRACE(c.Name);
    std::int32_t position = 0, units = 0;
    const bool counted = UTF8CountUnits(AsBytes(c.Bytes), position, 1000, units);
    std::int32_t decodedPosition = 0;
    std::u16string out;
    EXPECT_EQ(UTF8ToUnicode(AsBytes(c.Bytes), decodedPosition, 1000, out), c.Complete);
    EXPECT_EQ(counted, c.Complete);
    EXPECT_EQ(out, c.Expected);
    EXPECT_EQ(units, static_cast<std::int32_t>(out.size()));
    EXPECT_EQ(decodedPosition, position);
    if (c.Complete) {
      EXPECT_EQ(position, static_cast<std::int32_t>(c.Bytes.size()));
    }
  }
}

// A reader that gets its bytes in pieces reads the same text however the pieces are cut.
TEST(qxUnicodeConverter, PiecesDecodeLikeTheWhole) {
  for (const TIllFormedCase& c : IllFormedCases()) {
    SCOPED_TRACE(c.Name);
    const std::int32_t size = static_cast<std::int32_t>(c.Bytes.size());
    for (std::int32_t step = 1; step <= 3; ++step) {
      std::int32_t position = 0;
      std::u16string whole, piece;
      bool ok = true;
      for (std::int32_t end = step; ok; end += step) {
        ok = UTF8ToUnicode(AsBytes(c.Bytes), position, std::min(end, size), piece);
        whole += piece;
        if (end >= size) break;
      }
      EXPECT_EQ(whole, c.Expected) << "pieces of " << step;
      EXPECT_EQ(ok, c.Complete);
    }
  }
}

// No byte sequence other than a separator's own byte reads as a path separator.
TEST(qxUnicodeConverter, OverlongSeparatorsLeaveNoPath) {
  const std::string name = "..\xC0\xAF..\xC0\xAFoutside\xE0\x80\xAFsecret\xC1\x9C.bmp";
  std::int32_t position = 0;
  std::u16string out;
  ASSERT_TRUE(UTF8ToUnicode(AsBytes(name), position, 1000, out));
  EXPECT_EQ(out.find_first_of(u"/\\"), std::u16string::npos);
  EXPECT_EQ(out, u"..\uFFFD\uFFFD..\uFFFD\uFFFDoutside\uFFFD\uFFFD\uFFFDsecret\uFFFD\uFFFD.bmp");
}
