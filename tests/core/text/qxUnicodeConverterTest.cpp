#include "core/text/qxUnicodeConverter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
      // A non-continuation byte ends the sequence; the sequence still spans its length.
      {"\xC3\x41z", u"\u0003z"},
      // Four-byte forms that name no supplementary character give two replacement units.
      {"\xF5\x80\x80\x80z", u"\uFFFD\uFFFDz"},
      {"\xF0\x41\x41\x41z", u"\uFFFD\uFFFDz"},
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
