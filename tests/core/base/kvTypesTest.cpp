/*
 * Pins down small value helpers: integer ranges, number and GUID texts, clamping and scaling,
 * access to numbers inside byte buffers, and a seeded random generator. Each test builds its own
 * inputs and compares results mostly with literal values, so a changed expectation means a changed
 * contract. The random seed is the one state that outlives a call, which is why its test sets the
 * seed before expecting an exact number.
 */
#include "core/base/kvTypes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace kyv {
namespace {

TEST(TRangeTest, FirstLastIntersectInclude) {
  TRange r;
  r.SetFirstLast(3, 7);
  EXPECT_EQ(r.First, 3);
  EXPECT_EQ(r.Count, 5);
  EXPECT_EQ(r.Last(), 7);

  TRange a, b;
  a.Init(2, 10);  // 2..11
  b.Init(5, 20);  // 5..24
  // The later start and the earlier end win: 5..11, a count of 11 - 5 + 1 = 7.
  a.Intersect(b);
  EXPECT_EQ(a, (TRange{5, 7}));

  // Disjoint ranges leave an empty range behind.
  a.Init(0, 3);
  b.Init(10, 3);
  a.Intersect(b);
  EXPECT_EQ(a.First, 10);
  // Only the sign is pinned. The later start 10 and the earlier end 2 give 2 - 10 + 1 = -7, so
  // IsEmpty has to accept negative counts as well as zero.
  EXPECT_LE(a.Count, 0);
  EXPECT_TRUE(a.IsEmpty());

  TRange e;
  // An empty range takes the value as its sole member instead of stretching from its old start.
  // After that 2 extends it to 2..5, 9 to 2..9, and 4 lies inside and changes nothing.
  e.Include(5);
  EXPECT_EQ(e, (TRange{5, 1}));
  e.Include(2);
  EXPECT_EQ(e, (TRange{2, 4}));
  e.Include(9);
  EXPECT_EQ(e, (TRange{2, 8}));
  e.Include(4);
  EXPECT_EQ(e, (TRange{2, 8}));

  // The extremes must not overflow.
  TRange big;
  big.SetFirstLast(INT32_MIN, INT32_MIN + 10);
  big.Include(INT32_MIN);
  EXPECT_EQ(big.Count, 11);
}

TEST(KvTypesTest, NumberTexts) {
  EXPECT_EQ(IntToText(0), u"0");
  EXPECT_EQ(IntToText(-42), u"-42");
  // This value has no positive counterpart in 32 bits, so a conversion that negates first in that
  // width would overflow.
  EXPECT_EQ(IntToText(INT32_MIN), u"-2147483648");

  // Padding goes in front of the sign, and the width is a minimum: longer texts stay whole and a
  // negative width adds nothing.
  EXPECT_EQ(IntToTextPadded(-5, 4, u'0'), u"00-5");
  EXPECT_EQ(IntToTextPadded(7, 3, u' '), u"  7");
  EXPECT_EQ(IntToTextPadded(12345, 3, u'0'), u"12345");
  EXPECT_EQ(IntToTextPadded(12, -1, u'0'), u"12");

  // min is the least number of digits: 26 is 1A and gets two zeros, while 1234 is not cut to two.
  // Zero keeps one digit even at min 0.
  struct {
    std::uint32_t value;
    int min;
    const char16_t* text;
  } hex[] = {{26, 4, u"001A"},
             {4660, 2, u"1234"},
             {0, 0, u"0"},
             {0, 3, u"000"},
             {0xABCDEF01u, 1, u"ABCDEF01"},
             {0xFFFFFFFFu, 10, u"00FFFFFFFF"}};
  for (const auto& c : hex) EXPECT_EQ(IntToHexDigits(c.value, c.min), c.text) << c.value;
}

TEST(KvTypesTest, FloatToTextTrim) {
  // Trailing zeros go only after the decimal point, so 100.0 stays 100 even with no decimals.
  // Large values are written out without an exponent.
  struct {
    double value;
    int decimals;
    const char16_t* text;
  } cases[] = {
      {1.5, 3, u"1.5"},
      {2.0, 2, u"2"},
      {100.0, 2, u"100"},
      {100.0, 0, u"100"},
      {1234.5678, 0, u"1235"},
      {-2.5, 4, u"-2.5"},
      {0.0, 3, u"0"},
      // A negative value keeps its sign when it rounds to zero.
      {-0.001, 2, u"-0"},
      {-0.004, 0, u"-0"},
      {3.14159, 2, u"3.14"},
      {10.05, 1, u"10.1"},
      {0.75, 0, u"1"},
      {-1234567.26, 1, u"-1234567.3"},
      {1e20, 1, u"100000000000000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToTextTrim(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
  // 0.125 has no single two-decimal rounding; either neighbour, without trailing zeros.
  std::u16string t = FloatToTextTrim(0.125, 2);
  EXPECT_TRUE(t == u"0.12" || t == u"0.13");
}

TEST(KvTypesTest, HexAndGuidTexts) {
  std::u16string text = u"..........";
  // Positions count from 1: the byte fills characters 1 and 2, the word 3 to 6.
  PutHexByte(text, 1, 0x0F);
  PutHexWord(text, 3, 0xBEEF);
  EXPECT_EQ(text, u"0FBEEF....");
  PutHexDWord(text, 5, 0x12345678);  // runs past the end: the text keeps its length
  EXPECT_EQ(text, u"0FBE123456");
  // The first digit, A, would land on position 0 and is dropped; B still goes to position 1.
  PutHexByte(text, 0, 0xAB);  // position 0 is before the text
  EXPECT_EQ(text, u"BFBE123456");

  TGUID g{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  EXPECT_EQ(GUIDToText(g), u"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(GUIDToText(win::IID_IUnknown), u"{00000000-0000-0000-C000-000000000046}");
  std::u16string digits(40, u'x');
  // Without braces the text takes 36 characters, so starting at 3 it leaves two x on either side.
  PutGUIDDigits(digits, 3, g);
  EXPECT_EQ(digits, u"xx00112233-4455-6677-8899-AABBCCDDEEFFxx");
}

TEST(KvTypesTest, Guids) {
  TGUID a, b;
  NewGUID(a);
  NewGUID(b);
  EXPECT_FALSE(SameGUID(a, b));
  TGUID c = a;
  EXPECT_TRUE(SameGUID(a, c));
  // One flipped bit in the last byte must be enough to make them differ.
  c.Data4[7] ^= 1;
  EXPECT_FALSE(SameGUID(a, c));
  EXPECT_TRUE(SameBytes("abc", "abd", 2));
  EXPECT_FALSE(SameBytes("abc", "abd", 3));
}

TEST(KvTypesTest, ClampAndMulDiv) {
  // With crossed bounds the lower limit, 10, wins.
  EXPECT_EQ(ClampInt(5, 10, 0), 10);
  EXPECT_EQ(ClampInt(-3, 0, 9), 0);
  EXPECT_EQ(ClampInt(12, 0, 9), 9);
  EXPECT_EQ(ClampInt(4, 0, 9), 4);

  // -21 / 2 is -10.5, cut towards zero; rounding down would give -11.
  EXPECT_EQ(MulDivTrunc(-7, 3, 2), -10);
  EXPECT_EQ(MulDivTrunc(7, 3, 2), 10);
  EXPECT_EQ(MulDivTrunc(7, -3, -2), 10);
  EXPECT_EQ(MulDivTrunc(1000000000, 3, 4), 750000000);  // the product needs 64 bits
  EXPECT_EQ(MulDivTrunc(INT32_MIN, INT32_MIN, INT32_MIN), INT32_MIN);
}

TEST(KvTypesTest, BufferNumbers) {
  // The outer bytes 0xEE and 0xFF frame the numbers, and reading from offset 1 shows that no
  // alignment is needed.
  const unsigned char buf[] = {0xEE, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0xFF};
  EXPECT_EQ(BufReadInt32(buf, 1), 0x12345678);
  EXPECT_EQ(BufReadInt32BE(buf, 1), 0x78563412);
  EXPECT_EQ(BufReadInt64(buf, 1), static_cast<std::int64_t>(0x9ABCDEF012345678ull));
  EXPECT_EQ(BufReadInt32(buf, 5), static_cast<std::int32_t>(0x9ABCDEF0u));

  unsigned char out[7] = {};
  BufWriteInt32(-2, out, 3);
  const unsigned char want[] = {0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(out, want, 7), 0);
  // Covers offsets 1 to 4, so the last two 0xFF bytes of the earlier write must survive.
  BufWriteSingle(1.0f, out, 1);  // 0x3F800000
  const unsigned char want2[] = {0, 0, 0, 0x80, 0x3F, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(out, want2, 7), 0);
  EXPECT_EQ(BufReadSingle(out, 1), 1.0f);
}

TEST(KvTypesTest, RandomAndUnicodeFromBuffer) {
  // seed 1 → 1 × 0x08088405 + 1 = 134775814; 134775814 × 1000 / 2^32 = 31.38.
  SetRandomSeed(1);
  EXPECT_EQ(Random(1000), 31);
  Randomize();
  // After Randomize the draws are unpredictable, so just their range can be checked.
  for (int i = 0; i < 1000; ++i) {
    std::int32_t r = Random(7);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 7);
  }
  EXPECT_EQ(Random(0), 0);

  const char16_t buf[] = u"hello world";
  // The start counts UTF-16 units from 0, not bytes: unit 6 is the w.
  EXPECT_EQ(UnicodeFromBuffer(buf, 6, 5), u"world");
  EXPECT_EQ(UnicodeFromBuffer(buf, 6, 0), u"");
  EXPECT_EQ(UnicodeFromBuffer(buf, 6, -3), u"");
}

}  // namespace
}  // namespace kyv
