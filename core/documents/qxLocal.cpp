/*
 * Finds translated texts through an installed hook and writes dates and times as text.
 * LocalizeOrKey and LocalizeRef both work through Localize, which falls back to the caller's
 * default. FormatDatePattern walks a pattern run by run and takes names from the global tables,
 * with the weekday computed from the date itself. The hook, language name and tables are plain
 * globals, so replacing one changes the result of later calls.
 */
#include "core/documents/qxLocal.h"

#include "core/base/kvTypes.h"
#include "core/text/qxByteStringLists.h"

namespace kyv {

std::u16string LanguageName = u"English";
TTranslationHook TranslationHook = nullptr;
void* TranslationContext = nullptr;

std::array<std::u16string, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
std::array<std::u16string, 12> LongMonthNames = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};
std::array<std::u16string, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed",
                                               u"Thu", u"Fri", u"Sat"};
std::array<std::u16string, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                              u"Thursday", u"Friday", u"Saturday"};
char16_t DecimalSeparator = u'.';

TDateConverter* LongDateConverter = nullptr;
TDateConverter* ShortDateConverter = nullptr;

namespace {

// Passed as the default, so getting it back means that no translation was found.
constexpr char16_t NoTranslation[] = u"-notranslation-";

constexpr std::int32_t DaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// The last `width` digits of the value's decimal text, with "0" in front beyond its length.
std::u16string Digits(std::int32_t value, std::size_t width) {
  // Filled from the right: 2024 in width 2 gives "24", 7 in width 2 gives "07".
  std::string dec = std::to_string(value);
  std::u16string out(width, u'0');
  for (std::size_t i = 0; i < width && i < dec.size(); ++i)
    out[width - 1 - i] = static_cast<char16_t>(dec[dec.size() - 1 - i]);
  return out;
}

std::u16string Decimal(std::int32_t value) {
  return Digits(value, std::to_string(value).size());
}

char16_t Upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? c - 32 : c;
}

}  // namespace

// text is overwritten before the hook reads section and key, so it must not be the same string
// object as either of them.
void Localize(std::u16string& text, const std::u16string& section, const std::u16string& key,
              const std::u16string& def) {
  text = def;
  if (TranslationHook) TranslationHook(TranslationContext, text, section, key, def);
}

void LocalizeOrKey(std::u16string& text, const std::u16string& section, const std::u16string& key) {
  Localize(text, section, key, NoTranslation);
  if (text == NoTranslation) text = u"?" + key + u"@" + section;
}

void LocalizeRef(std::u16string& text, const std::u16string& reference) {
  TCommaList parts;
  parts.SetUnicodeText(reference, ':');
  // Only two or three parts count as a reference; a text that splits into more comes back whole.
  switch (parts.Count()) {
    case 2:
      LocalizeOrKey(text, parts.GetString(0), parts.GetString(1));
      break;
    case 3:
      Localize(text, parts.GetString(0), parts.GetString(1), parts.GetString(2));
      break;
    default:
      text = reference;
      break;
  }
}

std::u16string GetLanguageShortName() {
  std::u16string name = LanguageName;
  // Blanks are trimmed only after a cut, to drop the space that stood before the parenthesis.
  if (auto open = name.find(u'('); open != std::u16string::npos) {
    name.erase(open);
    while (!name.empty() && name.back() <= u' ') name.pop_back();
  }
  return name;
}

bool LeapYear(std::int32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Counts the days of all full years before this one, then the full months, then the day. Example:
// 1 March 2024 gives 738885 + 31 + 29 + 1 = 738946. A month above 12 adds the whole table and
// reads no further.
std::int32_t DayNumber(std::int32_t year, std::int32_t month, std::int32_t day) {
  std::int32_t y = year - 1;
  std::int32_t n = 365 * y + y / 4 - y / 100 + y / 400;
  const std::int32_t* table = DaysInMonth[LeapYear(year) ? 1 : 0];
  for (std::int32_t m = 1; m < month && m <= 12; ++m) n += table[m - 1];
  return n + day;
}

// Day 1 is a Monday, so the remainder by 7 is already the index with Sunday as 0: 738946 leaves 5,
// a Friday. The structure's own weekday field is not used. A date of all zeros gives -1.
std::int32_t WeekdayIndex(const win::SYSTEMTIME& date) {
  return DayNumber(date.wYear, date.wMonth, date.wDay) % 7;
}

std::u16string RussianGenitive(const std::u16string& name) {
  std::u16string out = name;
  if (out.empty()) return out;
  // A final "й" or "ь" becomes "я", and a final "т" gains an "а"; other endings stay, so English
  // month names pass through unchanged.
  char16_t last = out.back();
  if (last == u'\u0439' || last == u'\u044C')
    out.back() = u'\u044F';
  else if (last == u'\u0442')
    out.push_back(u'\u0430');
  // Lowers a first letter from "А" to "Я", whose small forms lie 32 code units higher.
  if (out[0] >= u'\u0410' && out[0] <= u'\u042F') out[0] = static_cast<char16_t>(out[0] + 32);
  return out;
}

void FormatDatePattern(std::u16string& text, const win::SYSTEMTIME& date,
                       const std::u16string& pattern) {
  // The conditional yields a temporary string in both cases, and binding it to the reference keeps
  // it alive until the function returns.
  const std::u16string& p = pattern.empty() ? std::u16string(u"DD.MM.YYYY") : pattern;
  std::u16string out;
  out.reserve(p.size() + 16);
  std::size_t i = 0;
  while (i < p.size()) {
    char16_t c = p[i];
    if (c == u'"' || c == u'\'') {
      if (i + 1 < p.size() && p[i + 1] == c) {  // a doubled quote stands for itself
        out.push_back(c);
        i += 2;
        continue;
      }
      // Only the same kind of quote closes the literal, so the other kind can appear inside it.
      // Without a closing quote the rest of the pattern is copied.
      std::size_t close = p.find(c, i + 1);
      if (close == std::u16string::npos) {
        out.append(p, i + 1, std::u16string::npos);
        break;
      }
      out.append(p, i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    char16_t letter = Upper(c);
    if (letter != u'D' && letter != u'M' && letter != u'Y') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < p.size() && Upper(p[i]) == letter) ++i;
    std::size_t run = i - start;
    if (letter == u'Y') {
      // Only a run of two shortens the year; every other length writes it in full.
      out += run == 2 ? Digits(date.wYear, 2) : Decimal(date.wYear);
      continue;
    }
    std::int32_t value = letter == u'D' ? date.wDay : date.wMonth;
    std::int32_t index = letter == u'D' ? WeekdayIndex(date) : date.wMonth - 1;
    // An incomplete date can give an index outside the name tables, such as month 0 or a negative
    // weekday. Runs of three and four then fall back to padded numbers.
    bool inTable = index >= 0 && index < (letter == u'D' ? 7 : 12);
    if (run == 1) {
      out += Decimal(value);
    } else if (run == 2 || ((run == 3 || run == 4) && !inTable)) {
      out += Digits(value, run);
    } else if (run == 3) {
      out += letter == u'D' ? ShortDayNames[index] : ShortMonthNames[index];
    } else if (run == 4) {
      // A month name that opens the pattern stands alone and keeps its form; anywhere else it is
      // taken to follow a day: "MMMM YYYY" gives "Март 2024", "D MMMM" gives "1 марта".
      if (letter == u'D')
        out += LongDayNames[index];
      else
        out += start == 0 ? LongMonthNames[index] : RussianGenitive(LongMonthNames[index]);
    } else {
      // Five or more letters give the number padded to the run's length: day 7 under "DDDDD" is
      // "00007".
      out += Digits(value, run);
    }
  }
  // Written last, so text may be the same string as pattern.
  text = std::move(out);
}

void FormatTimeParts(std::u16string& text, const win::SYSTEMTIME& time, std::uint32_t parts) {
  text.clear();
  const struct {
    std::uint32_t Flag;
    std::int32_t Value;
    std::size_t Width;
    char16_t Separator;
  } fields[] = {{TimePartHours, time.wHour, 2, u':'},
                {TimePartMinutes, time.wMinute, 2, u':'},
                {TimePartSeconds, time.wSecond, 2, u':'},
                {TimePartMilliseconds, time.wMilliseconds, 3, u'.'}};
  bool first = true;
  for (const auto& f : fields) {
    if (!(parts & f.Flag)) continue;
    // The separator belongs to the field that follows it, so none leads the text: minute 5 and
    // millisecond 40 alone give "05.040".
    if (!first) text.push_back(f.Separator);
    text += IntToTextPadded(f.Value, static_cast<std::int32_t>(f.Width), u'0');
    first = false;
  }
}

void FormatDateTimeParts(std::u16string& text, const win::SYSTEMTIME& date,
                         const std::u16string& pattern, std::uint32_t parts) {
  std::u16string timeText;
  FormatDatePattern(text, date, pattern);
  FormatTimeParts(timeText, date, parts);
  // The space is added even when parts selects nothing.
  text += u" " + timeText;
}

void TDateConverter::Format(std::u16string& text, const win::SYSTEMTIME& date,
                            const std::u16string& pattern) {
  // Works from the pattern passed in; the object's own Pattern is not consulted here.
  FormatDatePattern(text, date, pattern);
}

}  // namespace kyv
