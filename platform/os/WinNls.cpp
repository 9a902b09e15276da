/*
 * Converts text between code pages and UTF-16 and names the default pages of a locale. A page
 * number is resolved to a row of the CodePages table, and the row chooses between the UTF-8 code
 * here and an iconv descriptor kept for each thread. The two public conversions build the whole
 * result in a string first and then measure or copy it, so a size query costs as much as the
 * conversion. The process's default pages come from the locale environment and are fixed at first
 * use.
 */
#include "platform/os/WinNls.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/os/WinError.h"

namespace win {

namespace {

// ---------------------------------------------------------------------------------------------
// Code pages

struct CodePageDesc {
  // A real page number. Placeholders such as CP_ACP are replaced by ResolveCodePage before the
  // table is searched.
  UINT Id;
  const char* IconvName;  // nullptr: converted here (UTF-8)
  // Besides being reported by GetCPInfo, the value 1 turns on the special handling of bytes 0x80
  // to 0x9F in DecodeIconv and UndefinedC1.
  BYTE MaxCharSize;
  // Pairs of first and last lead byte, ended by zeros: page 932 has 0x81 to 0x9F and 0xE0 to 0xFC.
  // GetCPInfo hands them out; the conversions here leave such sequences to iconv.
  BYTE LeadByte[MAX_LEADBYTES];
  char16_t UnicodeDefault;  // what undefined input decodes to
  bool Oem;                 // an IBM PC page (glyph characters for MB_USEGLYPHCHARS)
  bool FlagsMustBeZero;     // stateful and 7-bit pages take no conversion flags
};

// clang-format off
constexpr CodePageDesc CodePages[] = {
    {437, "CP437", 1, {}, u'?', true, false},
    {737, "CP737", 1, {}, u'?', true, false},
    {775, "CP775", 1, {}, u'?', true, false},
    {850, "CP850", 1, {}, u'?', true, false},
    {852, "CP852", 1, {}, u'?', true, false},
    {855, "CP855", 1, {}, u'?', true, false},
    {857, "CP857", 1, {}, u'?', true, false},
    {858, "CP858", 1, {}, u'?', true, false},
    {860, "CP860", 1, {}, u'?', true, false},
    {861, "CP861", 1, {}, u'?', true, false},
    {862, "CP862", 1, {}, u'?', true, false},
    {863, "CP863", 1, {}, u'?', true, false},
    {864, "CP864", 1, {}, u'?', true, false},
    {865, "CP865", 1, {}, u'?', true, false},
    {866, "CP866", 1, {}, u'?', true, false},
    {869, "CP869", 1, {}, u'?', true, false},
    {874, "CP874", 1, {}, u'?', false, false},
    {932, "CP932", 2, {0x81, 0x9F, 0xE0, 0xFC}, u'\u30FB', false, false},
    {936, "CP936", 2, {0x81, 0xFE}, u'?', false, false},
    {949, "CP949", 2, {0x81, 0xFE}, u'?', false, false},
    {950, "CP950", 2, {0x81, 0xFE}, u'?', false, false},
    {1250, "CP1250", 1, {}, u'?', false, false},
    {1251, "CP1251", 1, {}, u'?', false, false},
    {1252, "CP1252", 1, {}, u'?', false, false},
    {1253, "CP1253", 1, {}, u'?', false, false},
    {1254, "CP1254", 1, {}, u'?', false, false},
    {1255, "CP1255", 1, {}, u'?', false, false},
    {1256, "CP1256", 1, {}, u'?', false, false},
    {1257, "CP1257", 1, {}, u'?', false, false},
    {1258, "CP1258", 1, {}, u'?', false, false},
    {10000, "MACINTOSH", 1, {}, u'?', false, false},
    {10007, "MAC-CYRILLIC", 1, {}, u'?', false, false},
    {20127, "ASCII", 1, {}, u'?', false, false},
    {20866, "KOI8-R", 1, {}, u'?', false, false},
    {21866, "KOI8-U", 1, {}, u'?', false, false},
    {28591, "ISO-8859-1", 1, {}, u'?', false, false},
    {28592, "ISO-8859-2", 1, {}, u'?', false, false},
    {28593, "ISO-8859-3", 1, {}, u'?', false, false},
    {28594, "ISO-8859-4", 1, {}, u'?', false, false},
    {28595, "ISO-8859-5", 1, {}, u'?', false, false},
    {28596, "ISO-8859-6", 1, {}, u'?', false, false},
    {28597, "ISO-8859-7", 1, {}, u'?', false, false},
    {28598, "ISO-8859-8", 1, {}, u'?', false, false},
    {28599, "ISO-8859-9", 1, {}, u'?', false, false},
    {28603, "ISO-8859-13", 1, {}, u'?', false, false},
    {28605, "ISO-8859-15", 1, {}, u'?', false, false},
    {50220, "ISO-2022-JP", 5, {}, u'?', false, true},
    {51932, "EUC-JP", 3, {}, u'?', false, false},
    {51949, "EUC-KR", 2, {0xA1, 0xFE}, u'?', false, false},
    {54936, "GB18030", 4, {}, u'?', false, true},
    {65000, "UTF-7", 5, {}, u'?', false, true},
    {65001, nullptr, 4, {}, u'\uFFFD', false, true},
};
// clang-format on

// The locale the code pages come from, as the C library picks the character-type category.
std::string ProcessLocaleName() {
  // The first variable that is set and not empty wins; an empty LC_ALL is passed over as if it
  // were unset.
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return "C";
}

// Views into the name given to SplitLocale, valid only as long as that text lives.
struct LocaleParts {
  std::string_view Language, Territory, Modifier;
};

// The modifier is cut off first, because it stands after the encoding: "sr_RS.UTF-8@latin" gives
// "sr", "RS" and "latin", and the encoding is dropped. Parts that are absent stay empty.
LocaleParts SplitLocale(std::string_view name) {
  LocaleParts parts;
  const auto at = name.find('@');
  if (at != std::string_view::npos) {
    parts.Modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  const auto dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  const auto sep = name.find_first_of("_-");
  parts.Language = name.substr(0, sep);
  if (sep != std::string_view::npos) parts.Territory = name.substr(sep + 1);
  return parts;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto item : list)
    if (s == item) return true;
  return false;
}

struct LocalePages {
  UINT Ansi, Oem;
};

// The comparisons are exact, so letter case matters. The script modifier can decide: "sr_RS" gives
// 1251 and 855, "sr_RS@latin" gives 1250 and 852. A language that no line names, "C" among them,
// ends at 1252 and 437.
LocalePages PagesOfLocale(std::string_view localeName) {
  const LocaleParts p = SplitLocale(localeName);
  const std::string_view lang = p.Language;
  const bool latin = p.Modifier == "latin";
  const bool cyrillic = p.Modifier == "cyrillic";
  if (lang == "sr") return latin ? LocalePages{1250, 852} : LocalePages{1251, 855};
  if (lang == "uz") return cyrillic ? LocalePages{1251, 866} : LocalePages{1254, 857};
  if (lang == "az") return cyrillic ? LocalePages{1251, 866} : LocalePages{1254, 857};
  if (OneOf(lang, {"ru", "uk", "be", "bg", "mk", "kk", "ky", "tt", "mn", "ba", "sah", "tg", "cv"}))
    return {1251, 866};
  if (OneOf(lang, {"cs", "sk", "pl", "hu", "sl", "hr", "ro", "sq", "bs", "tk", "hsb", "dsb"}))
    return {1250, 852};
  if (lang == "el") return {1253, 737};
  if (lang == "tr") return {1254, 857};
  if (OneOf(lang, {"he", "iw", "yi"})) return {1255, 862};
  if (OneOf(lang, {"ar", "fa", "ur", "ps", "ug", "sd", "ckb"})) return {1256, 720};
  if (OneOf(lang, {"lt", "lv", "et"})) return {1257, 775};
  if (lang == "vi") return {1258, 1258};
  if (lang == "th") return {874, 874};
  if (lang == "ja") return {932, 932};
  if (lang == "ko") return {949, 949};
  // Only these three territories select 950; "zh" alone or with another territory gives 936.
  if (lang == "zh")
    return OneOf(p.Territory, {"TW", "HK", "MO"}) ? LocalePages{950, 950} : LocalePages{936, 936};
  // "en_GB" gets 850 as its OEM page, while "en_US" and plain "en" fall through to 437.
  if (lang == "en" && !p.Territory.empty() && p.Territory != "US") return {1252, 850};
  if (OneOf(lang, {"de", "fr", "es", "it", "pt", "nl", "da", "sv", "no", "nb", "nn", "fi", "is",
                   "ga", "ca", "eu", "gl", "lb", "rm", "fo", "br", "cy", "gd", "oc", "fy"}))
    return {1252, 850};
  return {1252, 437};
}

// Worked out once, at the first call; a later change of the environment has no effect on the
// default pages.
const LocalePages& ProcessPages() {
  static const LocalePages pages = PagesOfLocale(ProcessLocaleName());
  return pages;
}

UINT ResolveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return ProcessPages().Ansi;
    case CP_OEMCP:
      return ProcessPages().Oem;
    case CP_MACCP:
      return 10000;
    default:
      return codePage;
  }
}

// Returns a row of the constant table, which never has to be freed, or nullptr for a page the
// table lacks. A row alone does not mean that iconv knows the page; IsValidCodePage tests that as
// well.
const CodePageDesc* FindCodePage(UINT codePage) {
  const UINT id = ResolveCodePage(codePage);
  for (const auto& desc : CodePages)
    if (desc.Id == id) return &desc;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// iconv descriptors, opened once per thread and code page (a descriptor is not thread-safe).

class IconvCache {
 public:
  ~IconvCache() {
    // Failed opens are kept in the map as well, and they must not be given to iconv_close.
    for (auto& [key, cd] : FMap)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  // Reset to the initial state; (iconv_t)-1 when iconv cannot convert the pair.
  iconv_t Get(const char* to, const char* from) {
    // The line break keeps the two names apart, so that different pairs cannot run together into
    // the same key.
    std::string key = std::string(to) + '\n' + from;
    auto it = FMap.find(key);
    // A failed iconv_open is remembered like a good descriptor, so an unsupported pair is tried
    // once per thread and not at each call.
    if (it == FMap.end()) it = FMap.emplace(std::move(key), iconv_open(to, from)).first;
    // An earlier conversion may have stopped in the middle, leaving a shift state behind; without
    // the reset it would leak into the next text.
    if (it->second != reinterpret_cast<iconv_t>(-1))
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }

 private:
  std::unordered_map<std::string, iconv_t> FMap;
};

// The descriptor belongs to the calling thread and is shared by all users of the same pair there.
// A second Get for the pair resets it, so it must not be called in the middle of a conversion with
// that pair.
iconv_t Descriptor(const char* to, const char* from) {
  thread_local IconvCache cache;
  return cache.Get(to, from);
}

// The host's UTF-16 with the host's byte order.
constexpr const char* HostUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// ---------------------------------------------------------------------------------------------
// Decoding to UTF-16

constexpr char16_t ReplacementChar = 0xFFFD;

// UTF-8 with U+FFFD for each maximal invalid subsequence; false at the first invalid one
// when strict.
bool DecodeUtf8(const unsigned char* s, std::size_t len, bool strict, std::u16string& out) {
  std::size_t i = 0;
  while (i < len) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    std::uint32_t cp;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of characters below
    // 0x80; like stray continuation bytes and 0xF5 upwards, they end in the last branch.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
      // After 0xE0 a second byte below 0xA0 would encode a value under 0x800, which has a shorter
      // form.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
      // These two limits keep the result between 0x10000 (F0 90 80 80) and 0x10FFFF (F4 8F BF BF).
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      if (strict) return false;
      out.push_back(ReplacementChar);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    for (; got < need && j < len; ++got, ++j) {
      const unsigned char c = s[j];
      // The narrowed range applies to the second byte alone. For E2 82 AC, cp goes from 0x02 to
      // 0x82 to 0x20AC, the euro sign.
      if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (got < need) {
      if (strict) return false;
      out.push_back(ReplacementChar);
      // Continues at the byte that did not fit, which may start a character itself: E2 82 41 gives
      // one U+FFFD and then "A".
      i = j;
      continue;
    }
    // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i = j;
  }
  return true;
}

// Appends what iconv wrote into the unit buffer.
void AppendUnits(std::u16string& out, const char* buf, std::size_t bytes) {
  const std::size_t n = bytes / 2;
  const std::size_t old = out.size();
  out.resize(old + n);
  // The buffer is a plain char array, so the units are copied bytewise instead of being read
  // through a char16_t pointer.
  std::memcpy(out.data() + old, buf, n * 2);
}

bool DecodeIconv(const CodePageDesc& cp, bool strict, bool glyphs, const char* in, std::size_t len,
                 std::u16string& out) {
  iconv_t cd = Descriptor(HostUtf16, cp.IconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // The input goes to iconv in pieces that the unit buffer can take: a call is handed no more
  // than it can convert, so that nothing looks over the whole rest of a long text at every
  // call (the sanitizers' check of iconv's input does, which made a long text quadratic).
  constexpr std::size_t Piece = 4096;
  // Room for two UTF-16 units for each byte of a piece. A call that still runs out ends with E2BIG
  // and is continued.
  char buf[4 * Piece];
  char* src = const_cast<char*>(in);
  std::size_t left = len;
  for (;;) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    const std::size_t piece = std::min(left, Piece);
    std::size_t pieceLeft = piece;
    const std::size_t r = left ? iconv(cd, &src, &pieceLeft, &dst, &room)
                               : iconv(cd, nullptr, nullptr, &dst, &room);  // flush
    const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
    // Counts off just what iconv consumed, also when it stopped early with an error, so left
    // always matches src.
    left -= piece - pieceLeft;
    // The output is kept before err is looked at, since iconv may have converted good text in
    // front of the place where it stopped.
    AppendUnits(out, buf, dst - buf);
    if (err == E2BIG) continue;
    // A sequence cut by the end of the piece, not of the text: the next piece starts with it.
    if (err == EINVAL && pieceLeft < left) continue;
    if (err == EILSEQ || err == EINVAL) {
      // Undefined byte, or a sequence cut off by the end: one substitute for one byte.
      if (strict) return false;
      const unsigned char b = static_cast<unsigned char>(*src);
      // An undefined byte from 0x80 to 0x9F of a single-byte page keeps its value, so that
      // EncodeIconv can restore it: 0x81 in page 1252 becomes U+0081. Others get the page's
      // substitute, such as U+30FB for 932.
      out.push_back(cp.MaxCharSize == 1 && b >= 0x80 && b <= 0x9F ? static_cast<char16_t>(b)
                                                                  : cp.UnicodeDefault);
      ++src;
      --left;
      // Back to the initial state after the error; a stateful page then reads the following bytes
      // as unshifted.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (err != 0) return false;
    // A call that wrote something leads to another round, which with left at 0 is the flush. An
    // empty text starts with the flush directly.
    if (left == 0 && dst == buf) break;  // input consumed and state flushed
  }
  // Goes over the whole of out, which MultiByteToWideChar passes in empty.
  if (glyphs && cp.Oem)
    for (char16_t& u : out)
      if (u == 0x7F) u = 0x2302;  // HOUSE, the picture of DEL in the PC character set
  return true;
}

// ---------------------------------------------------------------------------------------------
// Encoding from UTF-16

inline bool IsHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

bool EncodeUtf8(const char16_t* s, std::size_t len, bool strict, std::string& out) {
  for (std::size_t i = 0; i < len; ++i) {
    std::uint32_t cp = s[i];
    // Both halves are taken together and the index moves past the second: D83D DE00 gives 0x10000
    // + 0xF400 + 0x200 = 0x1F600.
    if (IsHigh(s[i]) && i + 1 < len && IsLow(s[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (IsHigh(s[i]) || IsLow(s[i])) {
      // Half a pair has no valid UTF-8 form. When not strict it is written as U+FFFD, the bytes EF
      // BF BD.
      if (strict) return false;
      cp = ReplacementChar;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // U+00E9 gives C3 A9: the upper bits 0x03 go into the first byte and the lower six, 0x29,
      // into the second.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// Whether a C1 control stands for an undefined byte of the same value of an 8-bit page, as
// decoding makes it.
bool UndefinedC1(const CodePageDesc& cp, char16_t u) {
  if (cp.MaxCharSize != 1 || u < 0x80 || u > 0x9F) return false;
  // This is the decoding descriptor, while EncodeIconv is in the middle of using the encoding one;
  // resetting this one does not disturb its state.
  iconv_t cd = Descriptor(HostUtf16, cp.IconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char byte = static_cast<char>(u);
  char16_t unit;
  char* src = &byte;
  char* dst = reinterpret_cast<char*>(&unit);
  std::size_t left = 1, room = sizeof unit;
  // True only if the page rejects the byte. In page 1252 byte 0x80 is the euro sign, so U+0080
  // does not count as undefined and gets the default character.
  return iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1) && errno == EILSEQ;
}

bool EncodeIconv(const CodePageDesc& cp, const char16_t* in, std::size_t len, char defaultChar,
                 bool& usedDefault, std::string& out) {
  iconv_t cd = Descriptor(cp.IconvName, HostUtf16);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char buf[4096];
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in));
  // iconv counts bytes, so two for each unit; the steps over bad characters below are doubled for
  // the same reason.
  std::size_t left = len * 2;
  for (;;) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    // Once the input is used up, the stateful pages may still owe the sequence that returns to the
    // base state; this call writes it.
    const std::size_t r = left
                              ? iconv(cd, &src, &left, &dst, &room)
                              : iconv(cd, nullptr, nullptr, &dst, &room);  // back to the base state
    const int err = r == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buf, dst - buf);
    if (err == E2BIG) continue;
    if (err == EILSEQ || err == EINVAL) {
      // A character the page lacks (a pair as a whole) or an unpaired surrogate.
      const char16_t* unit = reinterpret_cast<const char16_t*>(src);
      const std::size_t units = left / 2;
      // A valid pair that the page lacks is skipped as one character and so yields a single
      // default character, not two. The length is tested before the second unit is read.
      const std::size_t skip = units >= 2 && IsHigh(unit[0]) && IsLow(unit[1]) ? 2 : 1;
      // Return to the base state first, so that the default character is not read as a
      // shifted byte by the stateful pages.
      for (;;) {
        dst = buf;
        room = sizeof buf;
        // The reset can itself run out of room; it is repeated with an emptied buffer while errno
        // is E2BIG, and any other outcome ends the loop.
        if (iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<std::size_t>(-1) ||
            errno != E2BIG)
          break;
        out.append(buf, dst - buf);
      }
      out.append(buf, dst - buf);
      if (UndefinedC1(cp, unit[0])) {
        out.push_back(static_cast<char>(unit[0]));  // back to the byte it was decoded from
      } else {
        out.push_back(defaultChar);
        // Set for a real substitution only; a byte restored by the branch above loses nothing and
        // is not reported.
        usedDefault = true;
      }
      src += skip * 2;
      left -= skip * 2;
      continue;
    }
    if (err != 0) return false;
    if (left == 0 && dst == buf) break;
  }
  return true;
}

// The 0 serves both as FALSE for the BOOL functions and as the failure result of the conversions,
// so callers can return it directly.
int NlsFail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

UINT GetACP() {
  return ProcessPages().Ansi;
}

UINT GetOEMCP() {
  return ProcessPages().Oem;
}

// Works from the given name alone and leaves the process's own locale out of it; the same holds
// for the OEM variant.
UINT AnsiCodePageOfLocale(std::string_view localeName) {
  return PagesOfLocale(localeName).Ansi;
}

UINT OemCodePageOfLocale(std::string_view localeName) {
  return PagesOfLocale(localeName).Oem;
}

BOOL IsValidCodePage(UINT codePage) {
  const CodePageDesc* cp = FindCodePage(codePage);
  if (!cp) return FALSE;
  // UTF-8 is converted by the code here and needs no iconv support.
  if (!cp->IconvName) return TRUE;
  return Descriptor(HostUtf16, cp->IconvName) != reinterpret_cast<iconv_t>(-1) ? TRUE : FALSE;
}

BOOL GetCPInfo(UINT codePage, CPINFO* info) {
  const CodePageDesc* cp = FindCodePage(codePage);
  // The validity test also refuses a page that is in the table but that the installed iconv cannot
  // open.
  if (!cp || !info || !IsValidCodePage(codePage)) return NlsFail(ERROR_INVALID_PARAMETER);
  info->MaxCharSize = cp->MaxCharSize;
  info->DefaultChar[0] = '?';
  info->DefaultChar[1] = 0;
  std::memcpy(info->LeadByte, cp->LeadByte, MAX_LEADBYTES);
  return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByteStr, int cbMultiByte,
                        char16_t* wideCharStr, int cchWideChar) {
  const CodePageDesc* cp = FindCodePage(codePage);
  if (!cp || !multiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !wideCharStr))
    return NlsFail(ERROR_INVALID_PARAMETER);
  const bool strict = flags & MB_ERR_INVALID_CHARS;
  // The pages marked FlagsMustBeZero still accept MB_ERR_INVALID_CHARS; the others accept the four
  // lowest flag bits.
  if (cp->FlagsMustBeZero ? (flags & ~MB_ERR_INVALID_CHARS) != 0 : (flags & ~DWORD{0x0F}) != 0)
    return NlsFail(ERROR_INVALID_FLAGS);
  const std::size_t len =
      cbMultiByte == -1 ? std::strlen(multiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);

  std::u16string out;
  const bool ok =
      cp->IconvName
          ? DecodeIconv(*cp, strict, flags & MB_USEGLYPHCHARS, multiByteStr, len, out)
          : DecodeUtf8(reinterpret_cast<const unsigned char*>(multiByteStr), len, strict, out);
  // Without strict, bad input is replaced and not refused, so a failure then comes from iconv
  // itself, for example a page it cannot open.
  if (!ok) return NlsFail(strict ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
  // The result is returned as an int, so a longer text cannot be reported.
  if (out.size() > 0x7FFFFFFF) return NlsFail(ERROR_INSUFFICIENT_BUFFER);
  const int n = static_cast<int>(out.size());
  // A size of 0 asks for the length needed; nothing is written and wideCharStr may be nullptr.
  if (cchWideChar == 0) return n;
  if (n > cchWideChar) {
    // The part that fits is still copied, without a closing zero, although the call fails and
    // returns 0.
    std::memcpy(wideCharStr, out.data(), cchWideChar * sizeof(char16_t));
    return NlsFail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(wideCharStr, out.data(), n * sizeof(char16_t));
  return n;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* wideCharStr, int cchWideChar,
                        char* multiByteStr, int cbMultiByte, const char* defaultChar,
                        BOOL* usedDefaultChar) {
  const CodePageDesc* cp = FindCodePage(codePage);
  if (!cp || !wideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !multiByteStr))
    return NlsFail(ERROR_INVALID_PARAMETER);
  const bool utf = cp->Id == CP_UTF8 || cp->Id == CP_UTF7;
  // Both Unicode pages can represent every character, so asking for a default character is an
  // error, even when only the report is wanted.
  if (utf && (defaultChar || usedDefaultChar)) return NlsFail(ERROR_INVALID_PARAMETER);
  // WC_ERR_INVALID_CHARS is accepted for UTF-8 alone; the other pages marked FlagsMustBeZero
  // refuse any flag.
  if (cp->Id == CP_UTF8 ? (flags & ~WC_ERR_INVALID_CHARS) != 0
                        : (flags & WC_ERR_INVALID_CHARS) != 0 || (cp->FlagsMustBeZero && flags))
    return NlsFail(ERROR_INVALID_FLAGS);
  std::size_t len = 0;
  if (cchWideChar == -1) {
    while (wideCharStr[len]) ++len;
    // The closing zero belongs to the text when the length is -1, so the result is terminated as
    // well.
    ++len;
  } else {
    len = static_cast<std::size_t>(cchWideChar);
  }

  std::string out;
  bool usedDefault = false;
  // Only the first byte of defaultChar is used, even for pages with longer characters.
  const bool ok = cp->IconvName ? EncodeIconv(*cp, wideCharStr, len,
                                              defaultChar ? defaultChar[0] : '?', usedDefault, out)
                                : EncodeUtf8(wideCharStr, len, flags & WC_ERR_INVALID_CHARS, out);
  if (!ok)
    return NlsFail(cp->Id == CP_UTF8 ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
  // Set before the size is checked, so a size query and a call with too small a buffer report it
  // as well.
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  if (out.size() > 0x7FFFFFFF) return NlsFail(ERROR_INSUFFICIENT_BUFFER);
  const int n = static_cast<int>(out.size());
  if (cbMultiByte == 0) return n;
  if (n > cbMultiByte) {
    // The copy is cut by bytes and may end inside a multi-byte character; the call fails, so the
    // buffer is not a complete text.
    std::memcpy(multiByteStr, out.data(), cbMultiByte);
    return NlsFail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(multiByteStr, out.data(), n);
  return n;
}

namespace {
// The ANSI code page of a locale id, from its primary language (and, for Chinese and the
// languages written in Latin and Cyrillic letters, its sub-language).
UINT AnsiPageOfLocaleId(DWORD lcid) {
  // The low 10 bits are the primary language and the next 6 the sub-language; higher bits are
  // ignored. 0x0419 splits into 0x19 and 1 and gives 1251.
  DWORD primary = lcid & 0x3FF;
  DWORD sub = (lcid >> 10) & 0x3F;
  switch (primary) {
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x02:
    case 0x2F:
    case 0x3F:
    case 0x44:
    case 0x28:
    case 0x50:
    case 0x40:
      return 1251;
    case 0x1A:  // Croatian, Bosnian and Serbian: Cyrillic sub-languages use 1251
      // 0x0C1A has sub-language 3 and gives 1251; 0x081A has 2 and gives 1250.
      return sub == 3 || sub == 7 || sub == 0x0C ? 1251 : 1250;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x24:
    case 0x1C:
      return 1250;
    case 0x08:
      return 1253;
    case 0x1F:
      return 1254;
    case 0x2C:  // Azeri: Latin 1254, Cyrillic 1251
      return sub == 2 ? 1251 : 1254;
    case 0x0D:
      return 1255;
    case 0x01:
    case 0x29:
    case 0x20:
      return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    case 0x2A:
      return 1258;
    case 0x1E:
      return 874;
    case 0x11:
      return 932;
    case 0x04:
      // 0x0804 has sub-language 2 and gives 936; 0x0404 has 1 and gives 950, as does a bare 0x04
      // with sub-language 0.
      return sub == 2 || sub == 4 ? 936 : 950;
    case 0x12:
      return 949;
    default:
      return 1252;
  }
}
}  // namespace

// Answers a single item, the ANSI page as decimal text. For "1251" the result is 5, the closing
// zero included; size 0 asks for that number without writing. Unlike the conversions, a buffer
// that is too small gets nothing.
int GetLocaleInfoA(DWORD locale, DWORD item, char* data, int size) {
  if (item != LOCALE_IDEFAULTANSICODEPAGE) return NlsFail(ERROR_INVALID_FLAGS);
  std::string text = std::to_string(AnsiPageOfLocaleId(locale));
  int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (!data || size < needed) return NlsFail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(data, text.c_str(), static_cast<std::size_t>(needed));
  return needed;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A lower bound that is exact for ASCII text; other characters take more bytes than units and
  // let the string grow.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // The index is checked before the next unit is read, so a high half at the very end counts as
    // unpaired and becomes U+FFFD. This function has no strict mode and does not touch the last
    // error.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace win
