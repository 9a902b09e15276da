/*
 * Works out how dates, month and day names and the decimal separator are written for the user,
 * turning glibc locale data into Windows-style patterns and UTF-16 text. English values come
 * first, and the locales named by the environment then overwrite them, time and numeric categories
 * separately. A strftime format is walked one conversion at a time into a pattern writer, which
 * gathers literal bytes, decodes them in the locale's character set and quotes letters before the
 * next field. Locale objects are opened per call and freed, so the process locale stays untouched.
 */
#include "platform/os/WinNlsFormats.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/os/WinNls.h"

namespace win {

namespace {

// The locale's text in its own character set as UTF-16. A text the set cannot decode keeps its
// ASCII characters and gets U+FFFD for the rest, so that a name is never lost entirely.
std::u16string LocaleText(const char* text, const char* codeset) {
  std::u16string out;
  if (!text || !*text) return out;
  const std::size_t length = std::strlen(text);
  const bool utf8 =
      codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  if (utf8) {
    // The first call only measures. Passing the explicit length keeps the terminating zero out of
    // the result, and the early return above matters because a length of 0 would be an error here.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    out.resize(static_cast<std::size_t>(n));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n);
    return out;
  }
  // Naming the byte order keeps iconv from writing a byte order mark in front of the text.
  iconv_t cd = iconv_open("UTF-16LE", codeset && *codeset ? codeset : "ASCII");
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    // Four output bytes are reserved per input byte. Should that ever be too little, iconv fails
    // and the ASCII fallback below takes over.
    std::string bytes(length * 4 + 4, '\0');
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char* dst = bytes.data();
    std::size_t dstLeft = bytes.size();
    const bool ok = iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (ok) {
      const std::size_t units = (bytes.size() - dstLeft) / 2;
      out.resize(units);
      // Units are assembled low byte first, so the host's byte order does not matter: bytes 33 04
      // give U+0433.
      for (std::size_t i = 0; i < units; ++i)
        out[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
      return out;
    }
  }
  for (std::size_t i = 0; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    out.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD');
  }
  return out;
}

// Only ASCII letters can be taken for pattern fields, so letters of other scripts stay unquoted.
bool IsAsciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Builds a pattern: fields as they are, runs of letters in literal text quoted so that no
// reader takes them for fields. A single quote is written doubled outside the quoted runs, and
// a double quote inside one, so that readers which also quote with double quotes see the same
// text.
class PatternWriter {
 public:
  void Field(std::u16string_view field) {
    FlushLiteral();
    FOut += field;
  }
  // Bytes are only collected here, because one character may span several of them and can be
  // decoded only once the run is complete.
  void Literal(char c) { FLiteral.push_back(c); }
  std::u16string Finish() {
    FlushLiteral();
    return TidyEnds(std::move(FOut));
  }
  // The pointer is kept, not copied, so the string must outlive the writer. Call this before the
  // first Field or Finish, since literals are decoded at that point.
  void SetCodeset(const char* codeset) { FCodeset = codeset; }

 private:
  void FlushLiteral() {
    if (FLiteral.empty()) return;
    const std::u16string text = LocaleText(FLiteral.c_str(), FCodeset);
    FLiteral.clear();
    bool open = false;
    for (char16_t c : text) {
      if (c == u'\'') {
        if (open) FOut += u'\'';
        open = false;
        FOut += u"''";
        continue;
      }
      const bool needsQuotes = IsAsciiLetter(c) || c == u'"';
      // Quotes are written only where the need changes, so a blank closes the run: " de " becomes
      // " 'de' ".
      if (needsQuotes != open) {
        FOut += u'\'';
        open = needsQuotes;
      }
      FOut += c;
    }
    if (open) FOut += u'\'';
  }

  // Collapses blank runs outside quotes and drops blanks and commas at either end.
  static std::u16string TidyEnds(std::u16string pattern) {
    std::u16string out;
    bool quoted = false;
    for (char16_t c : pattern) {
      // A doubled quote toggles twice and so leaves the state as it was.
      if (c == u'\'') quoted = !quoted;
      if (!quoted && c == u' ' && !out.empty() && out.back() == u' ') continue;
      out += c;
    }
    auto loose = [](char16_t c) { return c == u' ' || c == u','; };
    std::size_t first = 0;
    while (first < out.size() && loose(out[first])) ++first;
    std::size_t last = out.size();
    while (last > first && loose(out[last - 1])) --last;
    return out.substr(first, last - first);
  }

  std::u16string FOut;
  std::string FLiteral;
  const char* FCodeset = "UTF-8";
};

// Translates one strftime format into w. With longNames, abbreviated day and month names widen to
// full ones. Nested formats write into the same writer, so their literals join the surrounding
// text.
void AppendPattern(PatternWriter& w, std::string_view format, bool longNames,
                   std::string_view xFormat, int depth) {
  // Set after a dropped conversion: the literal text glued to it goes with it.
  bool dropAttached = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      if (c == ' ' || c == '\t' || c == '\n') {
        dropAttached = false;
        w.Literal(' ');
      } else if (!dropAttached) {
        w.Literal(c);
      }
      continue;
    }
    // Flags, a field width and the E or O modifier are skipped to reach the conversion letter;
    // only '-' has an effect, so "%-d" gives "d" and "%d" gives "dd". A format that ends before
    // the letter stops the walk.
    bool noPad = false;
    ++i;
    while (i < format.size() && std::strchr("_-0^#", format[i])) noPad |= format[i++] == '-';
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) break;
    dropAttached = false;
    switch (format[i]) {
      case 'd':
        w.Field(noPad ? u"d" : u"dd");
        break;
      case 'e':
        w.Field(u"d");
        break;
      case 'm':
        w.Field(noPad ? u"M" : u"MM");
        break;
      case 'y':
      case 'g':
        w.Field(u"yy");
        break;
      case 'Y':
      case 'G':
        w.Field(u"yyyy");
        break;
      case 'a':
        w.Field(longNames ? u"dddd" : u"ddd");
        break;
      case 'A':
        w.Field(u"dddd");
        break;
      case 'b':
      case 'h':
        w.Field(longNames ? u"MMMM" : u"MMM");
        break;
      case 'B':
        w.Field(u"MMMM");
        break;
      case 'D':
        AppendPattern(w, "%m/%d/%y", longNames, {}, depth + 1);
        break;
      case 'F':
        AppendPattern(w, "%Y-%m-%d", longNames, {}, depth + 1);
        break;
      case 'x':
        // Expanded at the outermost level only, and without passing xFormat on, so a date format
        // that itself contains %x cannot recurse forever.
        if (depth == 0 && !xFormat.empty()) AppendPattern(w, xFormat, longNames, {}, depth + 1);
        break;
      case 'n':
      case 't':
        w.Literal(' ');
        break;
      case '%':
        w.Literal('%');
        break;
      default:  // times, zones, day of the year, week numbers, centuries, eras
        // In "%H:%M:%S" this removes the colons too; the next blank or conversion ends the
        // dropping.
        dropAttached = true;
        break;
    }
  }
}

bool IsPlainLocale(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX" || name.substr(0, 2) == "C.";
}

// The first variable that is set and not empty wins, which is the POSIX order of precedence. The
// value is copied because a later change of the environment may invalidate getenv's pointer.
std::string LocaleNameOf(const char* categoryVariable) {
  for (const char* variable : {"LC_ALL", categoryVariable, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

// True when KYV_HEADLESS is exactly "1", or when neither DISPLAY nor WAYLAND_DISPLAY has a value.
// Other KYV_HEADLESS values do not override the display check.
bool Headless() {
  const char* forced = std::getenv("KYV_HEADLESS");
  if (forced && std::strcmp(forced, "1") == 0) return true;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

}  // namespace

// Literal text is read as UTF-8, the writer's default: "%d.%m.%Y" gives "dd.MM.yyyy".
std::u16string WindowsDatePattern(std::string_view format, bool longNames,
                                  std::string_view xFormat) {
  PatternWriter w;
  AppendPattern(w, format, longNames, xFormat, 0);
  return w.Finish();
}

// The values are positional and must follow the field order of LocaleFormats. Day names start with
// Sunday, as DAY_1 does.
LocaleFormats EnglishLocaleFormats() {
  return LocaleFormats{
      u".",
      u"M/d/yyyy",
      u"dddd, MMMM d, yyyy",
      {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov",
       u"Dec"},
      {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August",
       u"September", u"October", u"November", u"December"},
      {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"},
      {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"}};
}

bool ReadLocaleTimeFormats(const char* localeName, LocaleFormats& formats) {
  if (!localeName) return false;
  // The character set of the names comes with the locale's LC_CTYPE.
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, localeName, static_cast<locale_t>(0));
  // An unknown or uninstalled locale leaves formats as the caller filled it.
  if (!loc) return false;
  // The strings nl_langinfo_l returns belong to loc, so everything must be converted or copied
  // before freelocale.
  const char* codeset = nl_langinfo_l(CODESET, loc);
  auto text = [&](nl_item item) { return LocaleText(nl_langinfo_l(item, loc), codeset); };
  auto pattern = [&](std::string_view format, bool longNames, std::string_view x) {
    PatternWriter w;
    w.SetCodeset(codeset);
    AppendPattern(w, format, longNames, x, 0);
    return w.Finish();
  };
  const std::string dateFormat = nl_langinfo_l(D_FMT, loc);
  const std::string dateTimeFormat = nl_langinfo_l(D_T_FMT, loc);
  formats.ShortDate = pattern(dateFormat, false, {});
  // The long date comes from the date-and-time format with its time parts dropped: "%a %d %b %Y %r
  // %Z" gives "dddd dd MMMM yyyy", the leftover blanks being trimmed. If nothing remains, the
  // plain date format is used with long names.
  formats.LongDate = pattern(dateTimeFormat, true, dateFormat);
  if (formats.LongDate.empty()) formats.LongDate = pattern(dateFormat, true, {});
  for (int i = 0; i < 12; ++i) {
    // Stand-alone names ("январь", not the "января" of a date) where the locale has them.
#ifdef ALTMON_1
    formats.LongMonthNames[i] = text(static_cast<nl_item>(ALTMON_1 + i));
    formats.ShortMonthNames[i] = text(static_cast<nl_item>(_NL_ABALTMON_1 + i));
#endif
    if (formats.LongMonthNames[i].empty()) formats.LongMonthNames[i] = text(MON_1 + i);
    if (formats.ShortMonthNames[i].empty()) formats.ShortMonthNames[i] = text(ABMON_1 + i);
  }
  for (int i = 0; i < 7; ++i) {
    formats.LongDayNames[i] = text(DAY_1 + i);
    formats.ShortDayNames[i] = text(ABDAY_1 + i);
  }
  freelocale(loc);
  return true;
}

bool ReadLocaleNumericFormats(const char* localeName, LocaleFormats& formats) {
  if (!localeName) return false;
  locale_t loc = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, localeName, static_cast<locale_t>(0));
  if (!loc) return false;
  std::u16string separator = LocaleText(nl_langinfo_l(RADIXCHAR, loc), nl_langinfo_l(CODESET, loc));
  // An empty radix character keeps the separator already in formats.
  if (!separator.empty()) formats.DecimalSeparator = std::move(separator);
  freelocale(loc);
  return true;
}

// Without a display the English formats are returned whatever the locale variables say. The
// results of the two readers can be ignored, since a locale that fails to open leaves the English
// values in place.
LocaleFormats GetUserLocaleFormats() {
  LocaleFormats formats = EnglishLocaleFormats();
  if (Headless()) return formats;
  const std::string timeName = LocaleNameOf("LC_TIME");
  const std::string numericName = LocaleNameOf("LC_NUMERIC");
  if (!IsPlainLocale(timeName)) ReadLocaleTimeFormats(timeName.c_str(), formats);
  if (!IsPlainLocale(numericName)) ReadLocaleNumericFormats(numericName.c_str(), formats);
  return formats;
}

}  // namespace win
