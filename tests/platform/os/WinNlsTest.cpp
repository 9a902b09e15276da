/*
 * Checks code page lookup, conversion between bytes and UTF-16 in both directions, and case
 * mapping against tables of expected values. Most conversions go through ToWide and ToBytes, which
 * ask for the length, convert into a buffer of that length and turn a failure into the text
 * "<failed>". Tables of refused arguments call the conversion functions directly, since there the
 * exact pointers and sizes matter. The last error is state shared by the calls, so checks of an
 * error code set it to 0 beforehand.
 */
#include "platform/os/WinNls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/WinError.h"

using namespace win;

namespace {

// Size query, then conversion, as callers do; "<failed>" with the last error when either fails.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  // A null output of size 0 asks for the length. The input length is passed explicitly, so no
  // terminator is counted. Empty input has length 0, which the function refuses, so ToWide("")
  // gives "<failed>" and not an empty string.
  const int n =
      MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return u"<failed>";
  std::u16string out(n, u'\0');
  // The converting call must return the count that the size query promised. EXPECT is used because
  // gtest's ASSERT macros return without a value and so do not compile in a function that returns
  // a string.
  EXPECT_EQ(
      MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n),
      n);
  return out;
}

std::string ToBytes(UINT cp, const std::u16string& text, BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr, DWORD flags = 0) {
  // Both calls write usedDefault, so the caller sees the value left by the second one, the real
  // conversion.
  const int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, defaultChar, usedDefault);
  if (n <= 0) return "<failed>";
  std::string out(n, '\0');
  EXPECT_EQ(WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(),
                                n, defaultChar, usedDefault),
            n);
  return out;
}

}  // namespace

TEST(WinNls, CodePagesOfLocales) {
  // The language and territory decide, with or without an encoding suffix. The territory matters
  // for en_US (OEM 437) against en_GB (850), and the modifier for sr_RS (1251 and 855) against
  // sr_RS@latin (1250 and 852). "C", "POSIX", an empty name and hi_IN give 1252 and 437.
  const struct {
    const char* locale;
    UINT ansi, oem;
  } cases[] = {
      {"ru_RU.UTF-8", 1251, 866}, {"uk_UA", 1251, 866},       {"pl_PL.UTF-8", 1250, 852},
      {"cs_CZ", 1250, 852},       {"el_GR.UTF-8", 1253, 737}, {"tr_TR.UTF-8", 1254, 857},
      {"he_IL.UTF-8", 1255, 862}, {"ar_EG.UTF-8", 1256, 720}, {"lt_LT", 1257, 775},
      {"lv_LV", 1257, 775},       {"vi_VN", 1258, 1258},      {"th_TH.UTF-8", 874, 874},
      {"ja_JP.UTF-8", 932, 932},  {"zh_CN.UTF-8", 936, 936},  {"zh_SG", 936, 936},
      {"zh_TW.UTF-8", 950, 950},  {"zh_HK", 950, 950},        {"ko_KR.EUC-KR", 949, 949},
      {"sr_RS", 1251, 855},       {"sr_RS@latin", 1250, 852}, {"de_DE.UTF-8", 1252, 850},
      {"en_GB.UTF-8", 1252, 850}, {"en_US.UTF-8", 1252, 437}, {"C", 1252, 437},
      {"C.UTF-8", 1252, 437},     {"POSIX", 1252, 437},       {"", 1252, 437},
      {"hi_IN", 1252, 437},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiCodePageOfLocale(c.locale), c.ansi) << c.locale;
    EXPECT_EQ(OemCodePageOfLocale(c.locale), c.oem) << c.locale;
  }
  // Works out the expected locale from the environment, so the test holds on a machine of any
  // language. LC_ALL goes before LC_CTYPE and LANG, and an empty variable counts as unset:
  // LC_ALL="" with LANG=pl_PL.UTF-8 gives 1250 and 852.
  std::string locale = "C";
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  EXPECT_EQ(GetACP(), AnsiCodePageOfLocale(locale));
  EXPECT_EQ(GetOEMCP(), OemCodePageOfLocale(locale));
}

TEST(WinNls, CodePageInformation) {
  // CP_ACP and CP_OEMCP are placeholders for the current pages, yet they count as valid here,
  // while CP_SYMBOL does not.
  for (UINT cp :
       {CP_ACP, CP_OEMCP, CP_UTF8, 437u,  850u,  866u,  874u,  932u,  936u,   949u,   950u,  1250u,
        1251u,  1252u,    1253u,   1254u, 1255u, 1256u, 1257u, 1258u, 20127u, 28591u, 54936u})
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  EXPECT_FALSE(IsValidCodePage(12345));
  EXPECT_FALSE(IsValidCodePage(CP_SYMBOL));

  CPINFO info{};
  ASSERT_TRUE(GetCPInfo(1252, &info));
  EXPECT_EQ(info.MaxCharSize, 1u);
  EXPECT_EQ(info.DefaultChar[0], '?');
  // A zero in the first place means that the page has no lead bytes.
  EXPECT_EQ(info.LeadByte[0], 0);
  ASSERT_TRUE(GetCPInfo(932, &info));
  EXPECT_EQ(info.MaxCharSize, 2u);
  // LeadByte holds inclusive ranges as pairs, ended by a pair of zeros: 0x81 to 0x9F and 0xE0 to
  // 0xFC. The byte 0x82 that begins あ lies in the first range.
  const BYTE lead932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(info.LeadByte[i], lead932[i]);
  ASSERT_TRUE(GetCPInfo(CP_UTF8, &info));
  EXPECT_EQ(info.MaxCharSize, 4u);
  SetLastError(0);
  EXPECT_FALSE(GetCPInfo(12345, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WinNls, MultiByteToWideChar) {
  // Some literals are split after a hex escape because the escape takes every hex digit that
  // follows: "\x80abc" in one piece would be read as a single oversized character.
  const struct {
    UINT cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252,
       "\x80"
       "abc\xE9\xFF",
       u"€abcéÿ"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined bytes
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"Привет"},
      {1250, "\x8A\xB9\xE6", u"Šąć"},
      {1253, "\xE1\xE2\xE3", u"αβγ"},
      {932, "\x82\xA0\x93\xFA\x96\x7B", u"あ日本"},
      {936, "\xD6\xD0\xCE\xC4", u"中文"},
      {949, "\xC7\xD1\xB1\xDB", u"한글"},
      {950, "\xA4\xA4\xA4\xE5", u"中文"},
      {437, "\x82\xB0\xDB", u"é░█"},
      {866, "\x8F\xE0\xA8", u"При"},
      {CP_UTF8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"Aé€\U0001F600"},
      // Invalid UTF-8: one U+FFFD per maximal invalid subsequence.
      {CP_UTF8,
       "A\xE2\x82"
       "B",
       u"A\uFFFDB"},
      {CP_UTF8, "\xC0\x80", u"\uFFFD\uFFFD"},
      {CP_UTF8, "\xED\xA0\xBD", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {CP_UTF8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {CP_UTF8, "\x80x\xF0\x9F\x98", u"\uFFFDx\uFFFD"},
      {932, "a\x82", u"a\u30FB"},  // a lead byte cut off by the end
  };
  // In the UTF-8 rows, E2 82 before "B" is a sequence cut short and gives one U+FFFD for two
  // bytes. C0 and 80 can neither of them begin a sequence, so they give two, and ED A0 BD gives
  // three because A0 may not follow ED.
  for (const auto& c : cases)
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text) << c.cp << " " << testing::PrintToString(c.bytes);

  // Strict conversion refuses what the relaxed one substitutes.
  SetLastError(0);
  EXPECT_EQ(ToWide(CP_UTF8,
                   "A\xE2\x82"
                   "B",
                   MB_ERR_INVALID_CHARS),
            u"<failed>");
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // The relaxed conversion passes 0x81 through as U+0081, but the strict one counts it as having
  // no translation.
  EXPECT_EQ(ToWide(1252, "\x81", MB_ERR_INVALID_CHARS), u"<failed>");
  EXPECT_EQ(ToWide(CP_UTF8, "ok", MB_ERR_INVALID_CHARS), u"ok");
  // The glyph of DEL in the PC character set.
  EXPECT_EQ(ToWide(437, "\x7F", MB_USEGLYPHCHARS), u"\u2302");
  // The flag changes nothing for 1252, where DEL stays a control character.
  EXPECT_EQ(ToWide(1252, "\x7F", MB_USEGLYPHCHARS), u"\u007F");

  // Zero-terminated input converts the terminator too.
  char16_t buf[8] = {};
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, buf, 8), 3);
  // The explicit length 3 keeps the terminator in the comparison; a string built from the pointer
  // alone would stop before it.
  EXPECT_EQ(std::u16string(buf, 3), std::u16string(u"ab\0", 3));

  // Failures give 0 and say why.
  const struct {
    // Each row breaks one rule: a buffer of 2 for 3 characters, an unknown page, an input length
    // of 0 or -2, a null input, a null output with a size other than 0, a negative output size,
    // and a flag that UTF-8 does not take.
    UINT cp;
    DWORD flags;
    const char* in;
    int inLen;
    char16_t* out;
    int outLen;
    DWORD error;
  } failures[] = {
      {1252, 0, "abc", 3, buf, 2, ERROR_INSUFFICIENT_BUFFER},
      {12345, 0, "abc", 3, buf, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", 0, buf, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", -2, buf, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, nullptr, 3, buf, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", 3, nullptr, 8, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", 3, buf, -1, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, "abc", 3, buf, 8, ERROR_INVALID_FLAGS},
  };
  for (const auto& f : failures) {
    // Cleared for each row, so that a code left by the row before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(f.cp, f.flags, f.in, f.inLen, f.out, f.outLen), 0);
    EXPECT_EQ(GetLastError(), f.error) << f.cp << " " << f.inLen << " " << f.outLen;
  }
}

TEST(WinNls, WideCharToMultiByte) {
  const struct {
    UINT cp;
    std::u16string text;
    std::string bytes;
    bool usedDefault;
  } cases[] = {
      {1252, u"€abcéÿ",
       "\x80"
       "abc\xE9\xFF",
       false},
      {1252, u"\u0081\u009D", "\x81\x9D", false},  // back to the undefined bytes
      {1252, u"\u0100x\u4E2D", "?x?", true},       // no best fit
      {1252, u"\U0001F600", "?", true},            // a pair is one character
      {1252,
       u"a\xD800"
       "b",
       "a?b", true},  // unpaired surrogate
      {1251, u"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2", false},
      {932, u"あ日本", "\x82\xA0\x93\xFA\x96\x7B", false},
      {936, u"中文", "\xD6\xD0\xCE\xC4", false},
      {950, u"中文", "\xA4\xA4\xA4\xE5", false},
      {437, u"é░█", "\x82\xB0\xDB", false},
  };
  for (const auto& c : cases) {
    // Starts as neither TRUE nor FALSE, so a conversion that never writes the flag fails the
    // comparison below.
    BOOL used = -1;
    EXPECT_EQ(ToBytes(c.cp, c.text, &used), c.bytes) << c.cp;
    EXPECT_EQ(used, c.usedDefault ? TRUE : FALSE) << c.cp;
  }
  // The caller's own default character replaces the "?" of the page.
  EXPECT_EQ(ToBytes(1252, u"x\u0100", nullptr, "*"), "x*");

  EXPECT_EQ(ToBytes(CP_UTF8, u"Aé€\U0001F600"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8. With WC_ERR_INVALID_CHARS the
  // same text is refused.
  EXPECT_EQ(ToBytes(CP_UTF8, u"a\xDC00"), "a\xEF\xBF\xBD");
  EXPECT_EQ(ToBytes(CP_UTF8, u"\xD83D"), "\xEF\xBF\xBD");
  SetLastError(0);
  EXPECT_EQ(ToBytes(CP_UTF8, u"a\xDC00", nullptr, nullptr, WC_ERR_INVALID_CHARS), "<failed>");
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  char buf[8] = {};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", -1, buf, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));

  // Gives the UTF-8 row below a pointer that is not null: asking whether a default character was
  // used is an error for that page.
  BOOL used = FALSE;
  // The last two rows show that the flags depend on the page: WC_ERR_INVALID_CHARS is refused for
  // 1252, and WC_NO_BEST_FIT_CHARS for UTF-8.
  const struct {
    UINT cp;
    DWORD flags;
    const char16_t* in;
    int inLen;
    char* out;
    int outLen;
    BOOL* used;
    DWORD error;
  } failures[] = {
      {1252, 0, u"abc", 3, buf, 2, nullptr, ERROR_INSUFFICIENT_BUFFER},
      {12345, 0, u"abc", 3, buf, 8, nullptr, ERROR_INVALID_PARAMETER},
      {1252, 0, u"abc", 0, buf, 8, nullptr, ERROR_INVALID_PARAMETER},
      {1252, 0, nullptr, 3, buf, 8, nullptr, ERROR_INVALID_PARAMETER},
      {1252, 0, u"abc", 3, nullptr, 8, nullptr, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, u"abc", 3, buf, 8, &used, ERROR_INVALID_PARAMETER},
      {1252, WC_ERR_INVALID_CHARS, u"abc", 3, buf, 8, nullptr, ERROR_INVALID_FLAGS},
      {CP_UTF8, WC_NO_BEST_FIT_CHARS, u"abc", 3, buf, 8, nullptr, ERROR_INVALID_FLAGS},
  };
  for (const auto& f : failures) {
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(f.cp, f.flags, f.in, f.inLen, f.out, f.outLen, nullptr, f.used),
              0);
    EXPECT_EQ(GetLastError(), f.error) << f.cp << " " << f.inLen << " " << f.outLen;
  }
}

TEST(WinNls, EveryByteOf1252RoundTrips) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string text = ToWide(1252, all);
  ASSERT_EQ(text.size(), all.size());
  EXPECT_EQ(ToBytes(1252, text), all);
}

TEST(WinNls, LongTextCrossesTheConversionBuffers) {
  std::string bytes;
  std::u16string text;
  // Makes 15000 bytes and 10000 UTF-16 units. Groups of three bytes do not line up with
  // power-of-two block sizes: a block of 4096 would end after 1365 groups and one byte, between
  // the lead byte 0x82 and its trail byte.
  for (int i = 0; i < 5000; ++i) {
    bytes += "\x82\xA0z";  // あ in 932
    text += u"あz";
  }
  EXPECT_EQ(ToWide(932, bytes), text);
  EXPECT_EQ(ToBytes(932, text), bytes);
}

TEST(WinNls, CaseChange) {
  std::u16string upper = u"abc aéßÿıǆ\U00010428\xD801";
  // The count is in UTF-16 units and the text is changed in place, so each mapping must keep its
  // length. U+10428 and U+10400 both take a surrogate pair, and the lone 0xD801 at the end stays
  // as it is.
  EXPECT_EQ(CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size())), upper.size());
  EXPECT_EQ(upper, u"ABC AÉßŸIǄ\U00010400\xD801");  // ß has no simple upper-case mapping

  std::u16string lower = u"ABC ÀİΣǄ\U00010400Ω";
  EXPECT_EQ(CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size())), lower.size());
  // İ becomes a plain "i" without a combining dot, which would need a second unit.
  EXPECT_EQ(lower, u"abc àiσǆ\U00010428ω");

  std::u16string part = u"abcd";
  // Just the first 2 units are changed, though the text is longer.
  CharUpperBuffW(part.data(), 2);
  EXPECT_EQ(part, u"ABcd");
  EXPECT_EQ(CharUpperBuffW(nullptr, 5), 0u);

  EXPECT_EQ(UpperCaseCodePoint(0x01C5), 0x01C4u);  // title case to upper case
  EXPECT_EQ(LowerCaseCodePoint(0x01C5), 0x01C6u);
  // The Kelvin sign is already upper case, but its lower case is the ordinary "k", so going down
  // and up again does not lead back to it.
  EXPECT_EQ(UpperCaseCodePoint(0x212A), 0x212Au);
  EXPECT_EQ(LowerCaseCodePoint(0x212A), 'k');
  // One past the last code point, 0x10FFFF; such a value comes back unchanged.
  EXPECT_EQ(UpperCaseCodePoint(0x110000), 0x110000u);
}
