// Translation lookup of user-visible texts and the date formatter.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "platform/os/WinTime.h"

namespace kyv {

// The installed lookup: fills result (which arrives holding the default) for section and key.
using TTranslationHook = void (*)(void* context, std::u16string& result,
                                  const std::u16string& section, const std::u16string& key,
                                  const std::u16string& def);

extern std::u16string LanguageName;  // "English" until the player sets the user's language
extern TTranslationHook TranslationHook;
extern void* TranslationContext;

// The hook's answer, or the default when no hook is installed.
void Localize(std::u16string& text, const std::u16string& section, const std::u16string& key,
              const std::u16string& def);
// Localize with a marker default; an untranslated text comes back as "?" + key + "@" + section.
void LocalizeOrKey(std::u16string& text, const std::u16string& section, const std::u16string& key);
// Resolves "Section:Key" and "Section:Key:Default"; anything else is returned unchanged.
void LocalizeRef(std::u16string& text, const std::u16string& reference);
// LanguageName without its parenthesised part: "Deutsch (German)" gives "Deutsch".
std::u16string GetLanguageShortName();

// Date formatting tables; English until the player installs the locale's names.
extern std::array<std::u16string, 12> ShortMonthNames;
extern std::array<std::u16string, 12> LongMonthNames;
extern std::array<std::u16string, 7> ShortDayNames;  // Sunday first
extern std::array<std::u16string, 7> LongDayNames;
extern char16_t DecimalSeparator;

// Part flags of FormatTimeParts.
constexpr std::uint32_t TimePartHours = 1;
constexpr std::uint32_t TimePartMinutes = 2;
constexpr std::uint32_t TimePartSeconds = 4;
constexpr std::uint32_t TimePartMilliseconds = 8;

// Formats a date by a pattern of D, M and Y runs; quoted text is copied. Empty pattern:
// "DD.MM.YYYY".
void FormatDatePattern(std::u16string& text, const win::SYSTEMTIME& date,
                       const std::u16string& pattern);
// Hours, minutes, seconds and milliseconds as selected by the flags: "HH:MM:SS.mmm".
void FormatTimeParts(std::u16string& text, const win::SYSTEMTIME& time, std::uint32_t parts);
void FormatDateTimeParts(std::u16string& text, const win::SYSTEMTIME& date,
                         const std::u16string& pattern, std::uint32_t parts);
bool LeapYear(std::int32_t year);
// Day 1 is 1 January of year 1.
std::int32_t DayNumber(std::int32_t year, std::int32_t month, std::int32_t day);
// 0 is Sunday.
std::int32_t WeekdayIndex(const win::SYSTEMTIME& date);
// Long Russian month names take the genitive after a day: "Март" gives "марта".
std::u16string RussianGenitive(const std::u16string& name);

class TDateConverter : public TRefObject {
 public:
  explicit TDateConverter(std::u16string pattern) : Pattern(std::move(pattern)) {}
  virtual void Format(std::u16string& text, const win::SYSTEMTIME& date,
                      const std::u16string& pattern);

  std::u16string Pattern;
};

// Made by the player at start-up with the locale's long and short date formats.
extern TDateConverter* LongDateConverter;
extern TDateConverter* ShortDateConverter;

}  // namespace kyv
