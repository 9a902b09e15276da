/*
 * Pins down hashing, stepwise decoding, comparison and decimal output on raw UTF-8 bytes, mostly
 * as inputs with exact results. Byte ranges are a 0-based start and an exclusive end, while UTF-16
 * ranges are a 1-based start and a count. The thread through the tests is that texts which compare
 * equal ignoring case also hash alike, whether a supplementary character is stored as four bytes,
 * as two three-byte surrogates or as a UTF-16 pair.
 */
#include "core/text/qxByteStringUtils.h"

#include <gtest/gtest.h>

#include "core/text/qxUTF8.h"

using namespace kyv;

namespace {

std::int32_t CompareNoCase(std::string_view a, std::string_view b) {
  // The end of 1000 lies past these texts and is cut to their length, so the whole text is
  // compared.
  return UTF8CompareNoCase(AsBytes(a), 0, 1000, AsBytes(b), 0, 1000);
}
std::int32_t CompareUnicode(std::string_view a, std::u16string_view b) {
  return UTF8CompareUnicode(AsBytes(a), 0, 1000, b, 1, 1000);
}
std::int32_t CompareUnicodeNoCase(std::string_view a, std::u16string_view b) {
  return UTF8CompareUnicodeNoCase(AsBytes(a), 0, 1000, b, 1, 1000);
}
std::uint32_t HashNoCase(std::string_view a) {
  return UTF8HashNoCase(AsBytes(a), 0, 1000);
}

}  // namespace

TEST(qxByteStringUtils, HashOfAbc) {
  EXPECT_EQ(UTF8Hash(AsBytes("abc"), 0, 3), 397824173u);
  EXPECT_EQ(HashBytesContinue(0, AsBytes("abc"), 0, 3), 397824173u);
  // Bytes 1, 2 and 3 enter the hash, since the end 4 is exclusive. In the next call -5 is raised
  // to 0 and 99 is cut to 3.
  EXPECT_EQ(UTF8Hash(AsBytes("xabcx"), 1, 4), 397824173u);
  EXPECT_EQ(UTF8Hash(AsBytes("abc"), -5, 99), 397824173u);
  // A value outside 0 to 0x10FFFF leaves the hash as it was, so the -1 of a bad sequence drops
  // out.
  EXPECT_EQ(HashCodePoint(12345, -1), 12345u);
  EXPECT_EQ(HashCodePoint(12345, 0x110000), 12345u);
}

TEST(qxByteStringUtils, DecodeNext) {
  struct Case {
    std::string bytes;
    std::int32_t value, position;
  };
  // For the joined pair, ED A0 BD gives 0xD83D and ED B8 80 gives 0xDE00, so the value is 0x10000
  // + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate without a low one after it is returned
  // alone.
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xED\xA0\xBD\xED\xB8\x80", 0x1F600, 6},  // the system's form joins back
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xED\xA0\xBD", 0xD83D, 3},
      {"\xED\xA0\xBD"
       "A",
       0xD83D, 3},
      {"\xED\xA0\xBD\xC3\xA9", 0xD83D, 3},
      {"\xED\xB8\x80", 0xDE00, 3},
      {"\x80\x80\x41", -1, 2},  // stray continuation bytes are skipped together
      {"\xFE\x80", -1, 2},
      {"\xE2\x82", -1, 3},  // cut off: the position passes the end
      {"\xC3\x41", -1, 1},  // the non-continuation byte is read again
      {"\xC0\x80", 0, 2},
      {"\xF8\x88\x80\x80\x80", 0x200000, 5},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    std::int32_t position = 0;
    EXPECT_EQ(UTF8DecodeNext(AsBytes(c.bytes), position), c.value)
        << testing::PrintToString(c.bytes);
    // The position may end beyond the text: the two bytes E2 82 leave it at 3, so a loop has to
    // test for at or past the end, not for equality.
    EXPECT_EQ(position, c.position) << testing::PrintToString(c.bytes);
  }
}

TEST(qxByteStringUtils, Comparisons) {
  EXPECT_NE(CompareUnicodeNoCase("Stra\xC3\x9F"
                                 "e",
                                 u"STRASSE"),
            0);
  EXPECT_EQ(CompareUnicodeNoCase("\xC3\x84"
                                 "BC",
                                 u"\u00E4bc"),
            0);
  EXPECT_EQ(CompareNoCase("\xC3\x84"
                          "BC",
                          "\xC3\xA4"
                          "bc"),
            0);
  EXPECT_EQ(CompareNoCase("Key", "kEY"), 0);
  // The result is the difference of the folded values, 97 - 98 = -1; unfolded it would be 97 - 66
  // = 31.
  EXPECT_EQ(CompareNoCase("a", "B"), 'a' - 'b');
  EXPECT_EQ(CompareNoCase("ab", "abc"), -1);
  EXPECT_EQ(CompareNoCase("abc", "ab"), 1);
  EXPECT_EQ(CompareUnicode("ab", u"abc"), -1);
  EXPECT_EQ(CompareUnicode("abc", u"ab"), 1);
  EXPECT_EQ(CompareUnicode("abc", u"abd"), 'c' - 'd');
  EXPECT_EQ(CompareUnicode("Abc", u"abc"), 'A' - 'a');
  EXPECT_EQ(CompareUnicode("", u""), 0);
  // A bad sequence is the value -1 and orders before everything.
  EXPECT_EQ(CompareNoCase("\x80", std::string_view("\0", 1)), -1);
  EXPECT_LT(CompareUnicode("\xC3", u"\u0001"), 0);
  // Both forms of a supplementary character equal its surrogate pair.
  EXPECT_EQ(CompareUnicode("\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"), 0);
  EXPECT_EQ(CompareUnicode("\xF0\x9F\x98\x80", u"\U0001F600"), 0);
  EXPECT_EQ(CompareNoCase("\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"), 0);
  // Deseret capital against small letter, in both byte forms and in UTF-16.
  EXPECT_EQ(CompareUnicodeNoCase("\xF0\x90\x90\x80", u"\U00010428"), 0);
  // The halves D801 and DC00 must be joined to U+10400 before folding, because the mapping to
  // U+10428 belongs to the whole character.
  EXPECT_EQ(CompareNoCase("\xED\xA0\x81\xED\xB0\x80", "\xF0\x90\x90\xA8"), 0);
  EXPECT_NE(CompareUnicode("\xF0\x90\x90\x80", u"\U00010428"), 0);
  // Kelvin sign folds to "k".
  EXPECT_EQ(CompareUnicodeNoCase("\xE2\x84\xAA", u"K"), 0);
  // Ranges: start and end of both sides.
  EXPECT_EQ(UTF8CompareNoCase(AsBytes("xKEYx"), 1, 4, AsBytes("key"), 0, 3), 0);
  EXPECT_EQ(UTF8CompareUnicode(AsBytes("key"), 0, 3, u"xkeyx", 2, 3), 0);
  // A pair cut by the end of the UTF-16 range is not joined.
  EXPECT_EQ(UTF8CompareUnicode(AsBytes("\xED\xA0\xBD"), 0, 3, u"\U0001F600", 1, 1), 0);
}

TEST(qxByteStringUtils, CaseInsensitiveHashesAgree) {
  const std::uint32_t h = HashNoCase("key");
  EXPECT_EQ(HashNoCase("Key"), h);
  EXPECT_EQ(UnicodeHashNoCase(u"KEY", 1, 3), h);
  EXPECT_EQ(UnicodeHashNoCase(u"xKEYx", 2, 3), h);
  EXPECT_EQ(UTF8Hash(AsBytes("key"), 0, 3), h);
  EXPECT_NE(UTF8Hash(AsBytes("Key"), 0, 3), h);

  EXPECT_EQ(HashNoCase("\xC3\x84PFEL"), HashNoCase("\xC3\xA4pfel"));
  EXPECT_EQ(UnicodeHashNoCase(u"\u00C4PFEL", 1, 5), HashNoCase("\xC3\xA4pfel"));
  // Both forms of a supplementary character hash like the system's own bytes.
  const std::string system = "a\xED\xA0\xBD\xED\xB8\x80";
  const std::uint32_t own = HashBytesContinue(0, AsBytes(system), 0, 7);
  EXPECT_EQ(UTF8Hash(AsBytes(system), 0, 7), own);
  // Five bytes hash like seven because the four-byte character enters as its two surrogates, three
  // bytes each.
  EXPECT_EQ(UTF8Hash(AsBytes("a\xF0\x9F\x98\x80"), 0, 5), own);
  EXPECT_EQ(HashNoCase("A\xF0\x9F\x98\x80"), own);
  EXPECT_EQ(UnicodeHashNoCase(u"A\U0001F600", 1, 3), own);
  EXPECT_EQ(UnicodeHashNoCase(u"\U00010400", 1, 2), HashNoCase("\xF0\x90\x90\xA8"));
  // Bad sequences are skipped.
  EXPECT_EQ(HashNoCase("k\x80"
                       "ey"),
            h);
}

TEST(qxByteStringUtils, IntToDecimalBuffer) {
  struct Case {
    std::int32_t value, position, limit, result;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, 16, 1, "0"},
      {-2147483647 - 1, 0, 16, 11, "-2147483648"},
      {2147483647, 0, 16, 10, "2147483647"},
      {123, 2, 16, 3, "..123"},
      {123, -4, 16, 3, "123"},
      {-45, 0, 2, -3, ""},    // the limit
      {1234, 4, 99, -4, ""},  // the buffer's length
  };
  for (const Case& c : cases) {
    std::uint8_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), '.');
    // A limit of 99 marks the row with a shortened buffer: 16 - 9 = 7 bytes, so 3 remain from
    // position 4 while 1234 needs 4, giving -4. The result is the count of characters written, or
    // the needed count negated when they do not fit.
    EXPECT_EQ(IntToDecimalBuffer(c.value, std::span(buffer, 16 - (c.limit == 99 ? 9 : 0)),
                                 c.position, c.limit),
              c.result);
    std::string written(reinterpret_cast<char*>(buffer), c.text.size());
    EXPECT_EQ(written, c.text);
    if (c.result < 0) {
      EXPECT_EQ(buffer[0], '.');
    }
  }
}
