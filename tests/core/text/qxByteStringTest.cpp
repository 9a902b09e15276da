/*
 * Exercises TByteString, the functions that read, compare and convert ranges of it, and the
 * builder that produces it. Strings are handles on a shared, counted array, so some cases test
 * identity with SharesArrayWith as well as content. The number readers take a start and a count,
 * cut the range to the text and give a default or a neutral value for input they refuse. The
 * builder takes bytes at a chosen position, and GetResult hands them over as a string and leaves
 * the builder empty for the next use.
 */
#include "core/text/qxByteString.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8.h"
#include "core/text/qxUTF8Error.h"

using namespace kyv;

namespace {

TByteString B(std::string_view s) {
  return TByteString(s);
}

}  // namespace

TEST(qxByteString, ValueSemantics) {
  TByteString empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_TRUE(B("").IsEmpty());
  EXPECT_EQ(B(""), EmptyByteString);
  TByteString a = B("hello");
  TByteString b = a;
  EXPECT_TRUE(b.SharesArrayWith(a));
  EXPECT_EQ(ByteStrLength(b), 5);
  EXPECT_EQ(ByteStrByteAt(b, 1), 'e');
  EXPECT_EQ(ByteStrByteAt(b, 9), 0);
  TByteString c = std::move(b);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(c, B("hello"));
  c = c;
  EXPECT_EQ(c.View(), "hello");
  // Copies shared between threads: the counts stay right (checked by the sanitizers).
  std::vector<std::thread> threads;
  // The lambda copies a, so the threads add and drop references to one array at the same time
  // while its bytes stay untouched.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([a] {
      for (int i = 0; i < 20000; ++i) {
        TByteString copy = a;
        TByteString other(copy);
        copy = other;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(a.View(), "hello");
}

TEST(qxByteString, ConversionsAndCopies) {
  // Each surrogate is encoded by itself: D83D gives ED A0 BD and DE00 gives ED B8 80, six bytes in
  // all. The way back below reads the four-byte form of the same character.
  EXPECT_EQ(ByteStrFromUnicode(u"a\u00E9\U0001F600").View(), "a\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(ByteStrFromUnicode(u"abcdef", 0, 2).View(), "ab");
  EXPECT_EQ(ByteStrFromUnicode(u"abcdef", 5, 9).View(), "ef");
  EXPECT_TRUE(ByteStrFromUnicode(u"abc", 4, 1).IsEmpty());
  EXPECT_EQ(ByteStrToUnicode(B("a\xC3\xA9\xF0\x9F\x98\x80")), u"a\u00E9\U0001F600");
  EXPECT_EQ(ByteStrToUnicode(B("abcdef"), 2, 3), u"cde");
  // Bytes that are not UTF-8 come from outside: their own error, not a broken invariant.
  EXPECT_THROW(ByteStrToUnicode(B("a\x80")), EUTF8Error);

  TByteString s = B("abcdef");
  // A range that covers the whole string returns the same array instead of a copy; a start of -3
  // becomes 0 and keeps the count of 6. The fourth argument forces a copy.
  EXPECT_TRUE(ByteStrCopy(s, 0, 99).SharesArrayWith(s));
  EXPECT_TRUE(ByteStrCopy(s, -3, 6).SharesArrayWith(s));
  TByteString forced = ByteStrCopy(s, 0, 6, true);
  EXPECT_FALSE(forced.SharesArrayWith(s));
  EXPECT_EQ(forced, s);
  EXPECT_EQ(ByteStrCopy(s, 2, 3).View(), "cde");
  EXPECT_TRUE(ByteStrCopy(s, 4, -1).IsEmpty());
  EXPECT_TRUE(ByteStrCopy(s, 9, 2).IsEmpty());

  std::uint8_t buffer[5] = {'.', '.', '.', '.', '.'};
  // Offset 3 leaves 2 of the buffer's 5 bytes, so only "bc" of the 4 bytes asked for is copied.
  EXPECT_EQ(ByteStrCopyToBuffer(s, 1, 4, buffer, 3), 2);
  EXPECT_EQ(std::string(buffer, buffer + 5), "...bc");
  EXPECT_EQ(ByteStrCopyToBuffer(s, 0, 4, buffer, 5), 0);
  EXPECT_EQ(ByteStrCopyToBuffer(s, 0, 2, buffer, -7), 2);
  EXPECT_EQ(std::string(buffer, buffer + 5), "ab.bc");

  // The minimum has no positive counterpart in 32 bits, so its digits cannot come from a plain
  // negation.
  EXPECT_EQ(ByteStrFromInt(-2147483647 - 1).View(), "-2147483648");
  EXPECT_EQ(ByteStrFromInt(0).View(), "0");
  EXPECT_EQ(ByteStrFromInt(42).View(), "42");
  const win::GUID guid = {
      0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(ByteStrFromGUID(guid).View(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
}

TEST(qxByteString, QueriesAndComparisons) {
  TByteString s = B("  key = value");
  TByteCharSet blanks;
  blanks.Include(' ');
  TByteCharSet equals;
  equals.Include('=');
  EXPECT_EQ(ByteStrSkipWhileSet(s, 0, blanks), 2);
  EXPECT_EQ(ByteStrSkipUntilSet(s, 0, equals), 6);
  EXPECT_EQ(ByteStrSkipUntilSet(s, 7, equals), 13);
  EXPECT_EQ(ByteStrSkipWhileSet(s, 40, blanks), 13);
  EXPECT_EQ(ByteStrClampCount(s, 10, 9), 3);
  EXPECT_EQ(ByteStrClampCount(s, -5, 2), 2);
  EXPECT_EQ(ByteStrClampCount(s, 20, 2), 0);

  TByteString xabc = B("xabc");
  EXPECT_FALSE(ByteStrSameRange(B("abc"), xabc, 1, 2));
  EXPECT_TRUE(ByteStrSameRange(B("abc"), xabc, 1, 3));
  // The count is cut to the 3 bytes left before the lengths are compared.
  EXPECT_TRUE(ByteStrSameRange(B("abc"), xabc, 1, 99));
  EXPECT_TRUE(ByteStrSameRange(xabc, xabc, 0, 4));
  EXPECT_FALSE(ByteStrSameRange(xabc, xabc, 1, 3));
  EXPECT_TRUE(ByteStrSameRange(EmptyByteString, xabc, 4, 2));
  EXPECT_TRUE(ByteStrSameBuffer(B("bc"), AsBytes("abcd"), 1, 2));
  EXPECT_FALSE(ByteStrSameBuffer(B("bc"), AsBytes("abcd"), 1, 3));

  EXPECT_EQ(ByteStrCompareNoCase(B("KEY"), B("xkeyx"), 1, 3), 0);
  EXPECT_EQ(ByteStrCompareNoCase(B("KEY"), B("xkeyx"), 1, -3), 1);
  EXPECT_EQ(ByteStrCompareUnicode(B("abc"), u"abd"), 'c' - 'd');
  EXPECT_EQ(ByteStrCompareUnicodeNoCase(B("\xC3\x84"
                                          "BC"),
                                        u"\u00E4bc"),
            0);
  // Byte ranges start at 0 and UTF-16 ranges at 1, so 2 and 1 both point at "abc".
  EXPECT_EQ(ByteStrRangeCompareUnicode(B("xxabc"), 2, 3, u"abc", 1, 3), 0);
  EXPECT_EQ(ByteStrRangeCompareUnicodeNoCase(B("xxABC"), 2, 9, u"_abc", 2, 3), 0);

  EXPECT_EQ(ByteStrHash(B("abc")), 397824173u);
  // The clamped ranges all cover "abc" and must hash alike; the case-blind hash of "ABC" gives the
  // same value, so it folds to lower case.
  EXPECT_EQ(ByteStrHash(B("xabc"), 1, 0x7FFFFFFF), 397824173u);
  EXPECT_EQ(ByteStrHash(B("abcx"), -2, 3), 397824173u);
  EXPECT_EQ(ByteStrHashNoCase(B("ABC")), 397824173u);
  EXPECT_EQ(ByteStrHash(B("abc"), 0, -1), 0u);
}

TEST(qxByteString, DecimalReaders) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const std::int32_t def = -99;
  // Leading blanks and even a \b are skipped but a tab is not, trailing blanks are refused, and
  // leading zeros do not count towards overflow.
  const Case cases[] = {
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", def},
      {"99999999999", def},
      {"", def},
      {"-", def},
      {"+", def},
      {"12a", def},
      {" 7", 7},
      {"\b 7", 7},
      {"7 ", def},
      {"\t7", def},
      {"+5", 5},
      {"- 5", def},
      {"007", 7},
      {"000000000000002147483647", 2147483647},
      {"21474836470", def},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByteStrRangeToIntDef(B(c.text), def, 0, 100), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(ByteStrToIntDef(B("x12x"), 1, 2), 12);
  // The short form has no default and gives 0 for text it refuses.
  EXPECT_EQ(ByteStrToIntDef(B("x12x"), 1, 3), 0);
  EXPECT_EQ(ByteStrToIntDef(B("12"), -3, 2), 12);

  struct Case64 {
    const char* text;
    std::int64_t expected;
  };
  // 20500000000000000000 modulo 2^64 is 2053255926290448384, a positive number, so looking only
  // for a negative result would miss this overflow.
  const Case64 cases64[] = {
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775807", -std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", -1},
      {"-9223372036854775808", -1},  // the minimum is not readable
      {"20500000000000000000", -1},
      {" -12", -12},
      {"1 ", -1},
  };
  for (const Case64& c : cases64) {
    EXPECT_EQ(ByteStrRangeToInt64Def(B(c.text), -1, 0, 100), c.expected) << c.text;
  }
}

TEST(qxByteString, FloatBoolAndHexReaders) {
  struct Case {
    const char* text;
    double expected;
  };
  const double def = -7.25;
  // An exponent needs digits after the 'e', though blanks before them are skipped, and a lone
  // point reads as 0.
  const Case cases[] = {
      {"1.5", 1.5},          {"-2.5e3", -2500}, {"1e+2", 100},
      {"1e-5", 1e-5},        {"1.5e", def},     {"1..5", def},
      {"1.5 ", def},         {".", 0},          {"", def},
      {" -0.25", -0.25},     {"0.3", 0.3},      {"1.5x", def},
      {"1e 2", 100},         {"1e2.5", def},    {"123456789.125", 123456789.125},
      {"1e2147483647", def},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByteStrRangeToFloatDef(B(c.text), def, 0, 100), c.expected) << '"' << c.text << '"';
  }
  EXPECT_TRUE(std::isinf(ByteStrToFloatDef(B("1e400"), 0, 100)));
  EXPECT_EQ(ByteStrToFloatDef(B("1e-400"), 0, 100), 0.0);
  EXPECT_EQ(ByteStrToFloatDef(B("x2.5"), 1, 3), 2.5);
  EXPECT_EQ(IntPowerFloat(10, 0), 1.0);
  EXPECT_EQ(IntPowerFloat(2, -3), 0.125);
  EXPECT_EQ(IntPowerFloat(3, 5), 243.0);

  EXPECT_TRUE(ByteStrRangeToBool(B("1"), 0, 1));
  EXPECT_TRUE(ByteStrRangeToBool(B("x1"), 1, 5));
  for (const char* text : {"0", "true", "11", "", " 1"})
    EXPECT_FALSE(ByteStrRangeToBool(B(text), 0, 100)) << text;
  // A negative start gives false here, while ByteStrToIntDef moves it to 0.
  EXPECT_FALSE(ByteStrRangeToBool(B("1"), -1, 2));

  EXPECT_EQ(ByteStrRangeToHexInt(B("ff"), 7, 0, 100), 255u);
  EXPECT_EQ(ByteStrRangeToHexInt(B("DEADbeef"), 7, 0, 100), 0xDEADBEEFu);
  // Nine digits do not fit in 32 bits: the leading 1 is shifted out and no overflow is reported.
  EXPECT_EQ(ByteStrRangeToHexInt(B("123456789"), 7, 0, 100), 0x23456789u);
  EXPECT_EQ(ByteStrRangeToHexInt(B("0x10"), 7, 0, 100), 7u);
  EXPECT_EQ(ByteStrRangeToHexInt(B(" 1"), 7, 0, 100), 7u);
  // The start equals the length, so the range is empty: the result is 0, not the default 7.
  EXPECT_EQ(ByteStrRangeToHexInt(B("ab"), 7, 2, 5), 0u);
  EXPECT_EQ(ByteStrToHexIntDef(B("#80"), 1, 2), 0x80u);
}

TEST(qxByteString, FloatText) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  // The digits field is the largest number of decimals, and trailing zeros are dropped. -0.0001
  // rounds to nothing at 3 digits but keeps its sign.
  const Case cases[] = {
      {3.0, 6, "3"},        {0.1, 16, "0.1"},
      {0.5, 16, "0.5"},     {2.0, 16, "2"},
      {-1.25, 16, "-1.25"}, {100.0, 16, "100"},
      {-0.0001, 3, "-0"},   {1.0005, 5, "1.0005"},
      {2.25, 0, "2"},       {1e20, 2, "100000000000000000000"},
      {-3.75, 5, "-3.75"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByteStrFromFloat(c.value, c.digits).View(), c.text) << c.value;
  }
  EXPECT_EQ(ByteStrFromFloat(1e300, 16).Length(), 301);
}

TEST(qxByteString, Builder) {
  TByteStringBuilder b;
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  // Inserting nothing allocates nothing, and the position 5 comes back as 0, the end of the empty
  // builder.
  EXPECT_EQ(b.InsertSpace(5, 0, -1), 0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_EQ(b.InsertByteStr(-1, B("abef")), 0);
  EXPECT_EQ(b.Capacity(), 16);
  // In the middle: the tail moves and the gap gets the fill.
  EXPECT_EQ(b.InsertSpace(2, 2, '-'), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Count()), "ab--ef");
  // -1 and any position beyond Count append alike.
  EXPECT_EQ(b.InsertByteStr(-1, B("X")), 6);
  EXPECT_EQ(b.InsertByteStr(1000, B("Y")), 7);
  EXPECT_EQ(b.InsertSpace(-1, 2, '*'), 8);
  EXPECT_EQ(b.InsertSpace(0, 3, -1), 0);  // no fill: the old bytes stay where they were moved from
  EXPECT_EQ(b.Count(), 13);
  EXPECT_EQ(b.InsertUnicode(3, u"\u00E9"), 3);
  EXPECT_EQ(b.AddByte('!'), 15);
  EXPECT_EQ(b.InsertInt(-1, -12), 16);
  EXPECT_EQ(b.InsertInt64(-1, -9223372036854775807LL - 1), 19);
  // 10 + 3 + 2 + 1 + 3 + 20 = 39 bytes, which exceeds 32, so the capacity has doubled from 16 to
  // 64.
  EXPECT_EQ(b.Count(), 39);
  EXPECT_EQ(b.Capacity(), 64);
  TByteString result = b.GetResult();
  // The first three bytes were reserved without a fill, so their content is left out of the
  // comparison.
  EXPECT_EQ(result.View().substr(3),
            "\xC3\xA9"
            "ab--efXY**!-12-9223372036854775808");
  EXPECT_EQ(b.Count(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_TRUE(b.GetResult().IsEmpty());
  // After GetResult the next insert starts afresh.
  EXPECT_EQ(b.AddByte('z'), 0);
  EXPECT_EQ(b.Capacity(), 16);
  for (int i = 0; i < 16; ++i) b.AddByte('z');
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_EQ(b.GetResult().Length(), 17);
  // A first insert of more than 16 bytes takes exactly that room.
  EXPECT_EQ(b.InsertSpace(0, 40, 'q'), 0);
  EXPECT_EQ(b.Capacity(), 40);
  EXPECT_EQ(b.GetResult().View(), std::string(40, 'q'));
  // A range of the builder's own bytes can be inserted while it grows.
  b.InsertByteStr(0, B("0123456789abcdef"));
  // The array is full and the source lies inside it, so the bytes must be copied before the old
  // array is given up.
  b.InsertBuffer(-1, {b.Data(), 16}, 0, 16);
  EXPECT_EQ(b.GetResult().View(), "0123456789abcdef0123456789abcdef");
  b.InsertBuffer(0, AsBytes("xyz"), -4, 99);
  b.InsertBuffer(1, AsBytes("xyz"), 2, 99);
  EXPECT_EQ(b.GetResult().View(), "xzyz");
}
