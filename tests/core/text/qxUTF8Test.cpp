/*
 * Tests the conversion between UTF-16 and UTF-8 in both directions. The encoder writes each UTF-16
 * unit by itself, so a supplementary character becomes two three-byte sequences, and the decoder
 * accepts that form as well as the standard four bytes. Malformed input raises EUTF8Error in the
 * throwing readers and gives false in the Try variant, while misuse of the lower-level calls
 * raises EAssertionFailed. The fixed cases are followed by random texts, checked against iconv
 * where the text is well formed and by round trip where it holds lone surrogates.
 */
#include "core/text/qxUTF8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>

#include "core/base/kvExceptions.h"
#include "core/text/qxUTF8Error.h"

using namespace kyv;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// An exception of another type passes through and fails the test, and the fallback text matches
// none of the expected messages.
std::string AssertionMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "<no assertion>";
}

const std::u16string GrinningFace = u"\U0001F600";  // D83D DE00
const std::string GrinningSystemForm = "\xED\xA0\xBD\xED\xB8\x80";
const std::string GrinningStandardForm = "\xF0\x9F\x98\x80";

}  // namespace

TEST(qxUTF8, SupplementaryCharacterIsWrittenPerSurrogateAndReadInBothForms) {
  ASSERT_EQ(GrinningFace, (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(UTF16ToUTF8(GrinningFace), GrinningSystemForm);
  // Two surrogates of three bytes each; the standard form would take four bytes.
  EXPECT_EQ(UTF8LengthOfRange(GrinningFace, 1, 2), 6);
  EXPECT_EQ(UTF8ToUTF16(GrinningSystemForm), GrinningFace);
  EXPECT_EQ(UTF8ToUTF16(GrinningStandardForm), GrinningFace);
  std::vector<std::uint8_t> bytes = UTF16ToUTF8Bytes(u"x" + GrinningFace, 1, 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "x" + GrinningSystemForm);
}

TEST(qxUTF8, UnitLengthsAndRanges) {
  // U+07FF is the last two-byte value and U+0800 the first of three bytes; the count 100 is cut to
  // 5 units.
  EXPECT_EQ(UTF8LengthOfRange(u"a\u00E9\u20AC\u07FF\u0800", 1, 100), 1 + 2 + 3 + 2 + 3);
  EXPECT_EQ(UTF16ToUTF8(u"a\u00E9\u20AC"), "a\xC3\xA9\xE2\x82\xAC");
  // Start below 1 is raised to 1, the count is cut to what is left.
  EXPECT_EQ(UTF16RangeToUTF8(u"abcdef", 0, 3), "abc");
  EXPECT_EQ(UTF16RangeToUTF8(u"abcdef", 5, 10), "ef");
  EXPECT_EQ(UTF16RangeToUTF8(u"abcdef", 7, 1), "");
  EXPECT_TRUE(UTF16ToUTF8Bytes(u"abc", 2, 0).empty());
  EXPECT_EQ(UTF8RangeToUTF16("abcdef", 2, 3), u"bcd");
  EXPECT_EQ(UTF8RangeToUTF16("abcdef", -4, 2), u"ab");
  // This reader takes a 0-based offset, unlike the 1-based start above. Raising -2 to 0 leaves the
  // count at 3.
  EXPECT_EQ(UTF8BufferToUTF16(AsBytes("abcdef"), -2, 3), u"abc");
  EXPECT_EQ(UTF8BufferToUTF16(AsBytes("abcdef"), 4, 100), u"ef");
  EXPECT_EQ(UTF8BufferToUTF16(AsBytes("abcdef"), 6, 1), u"");
}

TEST(qxUTF8, EncodeStopsBeforeAUnitThatDoesNotFit) {
  std::uint8_t buffer[2] = {};
  std::int32_t position = 0;
  // "a" takes one byte and U+00E9 needs two, but just one is left, so one unit is reported and the
  // position stays behind "a".
  EXPECT_EQ(EncodeUTF8Buffer(u"a\u00E9", 1, 2, buffer, position, 100), 1);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(buffer[0], 'a');
  std::uint8_t big[8] = {};
  position = 0;
  EXPECT_EQ(EncodeUTF8Buffer(u"a\u00E9", 1, 2, big, position, 2), 1) << "the limit counts too";
  position = 0;
  // A start below 1 encodes nothing and is not raised; the same holds for a negative position in
  // the next call.
  EXPECT_EQ(EncodeUTF8Buffer(u"ab", 0, 2, big, position, 8), 0);
  position = -1;
  EXPECT_EQ(EncodeUTF8Buffer(u"ab", 1, 2, big, position, 8), 0);
  position = 3;
  EXPECT_EQ(EncodeUTF8Buffer(u"a\u00E9", 1, 2, big, position, 8), 2);
  EXPECT_EQ(position, 6);
  EXPECT_EQ(big[4], 0xC3);
}

TEST(qxUTF8, ScanResults) {
  struct Case {
    std::string bytes;
    std::int32_t result, units, position;
  };
  const Case cases[] = {
      {"", UTF8ScanEmpty, 0, 0},
      {"abcdefghijk", UTF8ScanAscii, 11, 11},
      {"a\xC3\xA9", UTF8ScanValid, 2, 3},
      {GrinningStandardForm, UTF8ScanValid, 2, 4},
      {GrinningSystemForm, UTF8ScanValid, 2, 6},
      {"ab\x80", UTF8ScanInvalid, 2, 2},
      {"ab\xF8\x80", UTF8ScanInvalid, 2, 2},
      {"a\xC3z", UTF8ScanInvalid, 1, 1},
      {"a\xE2\x82", UTF8ScanCutOff, 1, 1},
      {"\xC0\x80", UTF8ScanValid, 1, 2},
  };
  for (const Case& c : cases) {
    std::int32_t position = -5, units = -1;
    // On failure the position is the start of the bad sequence and the units are those counted
    // before it. A wrong byte after a lead byte is invalid, as in C3 z, while running out of
    // bytes, as in E2 82, is reported as cut off. The lead byte F8 is invalid here although
    // UTF8DecodeNext decodes it.
    EXPECT_EQ(ScanUTF8(AsBytes(c.bytes), position, units, 1000), c.result) << c.bytes;
    EXPECT_EQ(units, c.units) << c.bytes;
    EXPECT_EQ(position, c.position) << c.bytes;
  }
}

TEST(qxUTF8, InvalidTextFailsOrAnswersFalse) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"\x41\xC3", "Not Enought UTF8 Data"},
      {"\x41\x80\x42", "Invalid UTF8 Char"},
      {"\x41\xE2\x28\xA1", "Invalid UTF8 Char"},
      {"\xF5\x80\x80\x80", "Invalud Unicode Range"},  // passes the scan, above U+10FFFF
  };
  // Bytes that are not UTF-8 come from outside: the readers raise an error of its own kind,
  // never the assertion that stands for a broken invariant.
  for (const Case& c : cases) {
    for (int reader = 0; reader < 3; ++reader) {
      std::string message = "<no error>";
      try {
        if (reader == 0) UTF8ToUTF16(c.bytes);
        if (reader == 1) UTF8RangeToUTF16(c.bytes, 1, 100);
        if (reader == 2) UTF8BufferToUTF16(AsBytes(c.bytes), 0, 100);
      } catch (const EUTF8Error& e) {
        // This handler must come before the general one. An error of another kind gets a prefix
        // there, so it cannot pass even with the right text.
        message = e.what();
      } catch (const std::exception& e) {
        message = std::string("other kind: ") + e.what();
      }
      EXPECT_EQ(message, c.message) << c.bytes << ", reader " << reader;
    }
    std::u16string out = u"junk";
    EXPECT_FALSE(TryUTF8BufferToUTF16(AsBytes(c.bytes), 0, 100, out)) << c.bytes;
    // The old content must go even when the failure comes late: F5 80 80 80 passes the scan and is
    // refused for its value, 5 << 18 = 0x140000.
    EXPECT_EQ(out, u"");
  }
  std::u16string out = u"junk";
  EXPECT_TRUE(TryUTF8BufferToUTF16(AsBytes("\x41\xC3\xA9"), 0, 3, out));
  EXPECT_EQ(out, u"A\u00E9");
  EXPECT_TRUE(TryUTF8BufferToUTF16(AsBytes("abc"), 1, 5, out));
  EXPECT_EQ(out, u"bc");
  // An offset at the end of the bytes is a success with empty text, not a failure.
  EXPECT_TRUE(TryUTF8BufferToUTF16(AsBytes("abc"), 3, 5, out));
  EXPECT_EQ(out, u"");
  EXPECT_THAT(AssertionMessage([] {
                char16_t a, b;
                CodePointToSurrogates(0x110000, a, b);
              }),
              HasSubstr("Invalud Unicode Range"));
}

// An overlong form is one replacement character, never the value it spells out: a '/' spelled
// in two, three or four bytes must not cut a path.
TEST(qxUTF8, OverlongFormsDecodeToReplacementCharacters) {
  const std::pair<std::string, std::u16string> cases[] = {
      {std::string("\xC0\x80", 2), u"\uFFFD"},
      {"\xE0\x81\x81", u"\uFFFD"},
      // Counted as two units by the scan, but only one comes out: no stray unit is left behind.
      {"x\xF0\x80\x81\x81y", u"x\uFFFDy"},
      {"..\xC0\xAF..\xC1\x9C\xE0\x80\xAFx\xF0\x80\x80\xAF", u"..\uFFFD..\uFFFD\uFFFDx\uFFFD"},
      // The shortest forms around the limits stay what they are.
      {"\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", u"\u0080\u0800\U00010000"},
  };
  for (const auto& [bytes, expected] : cases) {
    // C0 80 passes ScanUTF8, and UTF8DecodeNext returns 0 for it, so the replacement belongs to
    // this conversion alone. C1 9C would spell (1 << 6) + 0x1C = 0x5C, the backslash.
    EXPECT_EQ(UTF8ToUTF16(bytes), expected);
    std::u16string out;
    EXPECT_TRUE(
        TryUTF8BufferToUTF16(AsBytes(bytes), 0, static_cast<std::int32_t>(bytes.size()), out));
    EXPECT_EQ(out, expected);
  }
}

TEST(qxUTF8, DecodeBufferChecksItsInput) {
  std::u16string dest(1, u'\0');
  // The destination has to be large enough beforehand: two characters do not fit into one unit.
  // Bad bytes raise the assertion here too, not EUTF8Error.
  EXPECT_THAT(AssertionMessage([&] { DecodeUTF8Buffer(AsBytes("ab"), 0, 2, dest); }),
              StartsWith(" (qxUTF8, line "));
  EXPECT_THAT(AssertionMessage([&] { DecodeUTF8Buffer(AsBytes("\xFF"), 0, 1, dest); }),
              StartsWith("Invalid UTF8 Char"));
}

namespace {

// glibc's converter, used as the independent reference.
std::string IconvUTF16ToUTF8(const std::u16string& text) {
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(text.size() * 4 + 4, '\0');
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
  size_t inLeft = text.size() * 2;
  char* o = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  // iconv refuses lone surrogates, so the text passed in must contain surrogates as whole pairs.
  EXPECT_NE(r, static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Rewrites every four-byte sequence as the two three-byte sequences of its surrogates.
std::string ToPerSurrogateForm(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = utf8[i];
    if (b >= 0xF0) {
      // This reads three bytes ahead, so the input must be well formed. F0 9F 98 80 gives 0x1F600;
      // less 0x10000 that is 0xF600, whose parts 0x3D and 0x200 make D83D and DE00.
      std::uint32_t cp = ((b & 7u) << 18) | ((utf8[i + 1] & 0x3Fu) << 12) |
                         ((utf8[i + 2] & 0x3Fu) << 6) | (utf8[i + 3] & 0x3Fu);
      cp -= 0x10000;
      for (std::uint32_t s : {0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)}) {
        out += static_cast<char>(0xE0 | (s >> 12));
        out += static_cast<char>(0x80 | ((s >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (s & 0x3F));
      }
      i += 4;
    } else {
      // Continuation bytes are below 0xF0, so shorter sequences are copied unchanged, byte by
      // byte.
      out += utf8[i++];
    }
  }
  return out;
}

std::u16string RandomText(std::mt19937& rng, bool loneSurrogates) {
  std::uniform_int_distribution<int> length(0, 64), kind(0, 99);
  std::u16string s;
  for (int n = length(rng); n > 0; --n) {
    int k = kind(rng);
    if (k < 40) {
      s += static_cast<char16_t>(std::uniform_int_distribution<int>(0, 0x7F)(rng));
    } else if (k < 60) {
      s += static_cast<char16_t>(std::uniform_int_distribution<int>(0x80, 0x7FF)(rng));
    } else if (k < 85) {
      // The upper bound is lowered by the 0x800 surrogates, and the shift below makes up for it:
      // 0xD800 becomes 0xE000 and 0xF7FF becomes 0xFFFF.
      int u = std::uniform_int_distribution<int>(0x800, 0xFFFF - 0x800)(rng);
      if (u >= 0xD800) u += 0x800;  // skip the surrogate block
      s += static_cast<char16_t>(u);
    } else if (k < 97 || !loneSurrogates) {
      std::uint32_t cp = std::uniform_int_distribution<std::uint32_t>(0x10000, 0x10FFFF)(rng);
      cp -= 0x10000;
      s += static_cast<char16_t>(0xD800 + (cp >> 10));
      s += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      // Neighbouring picks may happen to form a pair. The round trip still holds, because units
      // are encoded one by one and joined again on reading.
      s += static_cast<char16_t>(std::uniform_int_distribution<int>(0xD800, 0xDFFF)(rng));
    }
  }
  return s;
}

}  // namespace

TEST(qxUTF8, RandomRoundTripAgreesWithIconv) {
  // The fixed seed repeats the same strings on each run with the same library, so the number in a
  // failure message leads back to the text.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 100000; ++i) {
    std::u16string text = RandomText(rng, false);
    std::string reference = IconvUTF16ToUTF8(text);
    std::string ours = UTF16ToUTF8(text);
    ASSERT_EQ(ours, ToPerSurrogateForm(reference)) << "string " << i;
    ASSERT_EQ(UTF8ToUTF16(ours), text) << "string " << i;
    ASSERT_EQ(UTF8ToUTF16(reference), text) << "string " << i;
  }
}

TEST(qxUTF8, LoneSurrogatesRoundTrip) {
  std::mt19937 rng(7);
  for (int i = 0; i < 10000; ++i) {
    std::u16string text = RandomText(rng, true);
    std::string ours = UTF16ToUTF8(text);
    // The length computed in advance must match the bytes really written, including three for a
    // lone surrogate. iconv cannot serve as reference for such texts.
    ASSERT_EQ(static_cast<std::int32_t>(ours.size()),
              UTF8LengthOfRange(text, 1, static_cast<std::int32_t>(text.size())));
    ASSERT_EQ(UTF8ToUTF16(ours), text) << "string " << i;
  }
}
