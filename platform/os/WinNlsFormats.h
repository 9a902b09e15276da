// The locale's conventions for dates and numbers, read from the C library's locale data
// (LC_TIME and LC_NUMERIC) and given in the form the Windows locale calls give them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace win {

// The locale's conventions for dates and numbers, as the run time keeps them for its date
// formatter: the decimal separator (LOCALE_SDECIMAL), the short and long date patterns in the
// Windows form (LOCALE_SSHORTDATE "M/d/yyyy", LOCALE_SLONGDATE "dddd, MMMM d, yyyy": d, M and
// y runs, literal text in single quotes), and the month and day names. Unlike the
// LOCALE_SDAYNAME items, the day tables start with Sunday.
struct LocaleFormats {
  std::u16string DecimalSeparator;
  std::u16string ShortDate;
  std::u16string LongDate;
  std::array<std::u16string, 12> ShortMonthNames;
  std::array<std::u16string, 12> LongMonthNames;
  std::array<std::u16string, 7> ShortDayNames;
  std::array<std::u16string, 7> LongDayNames;
};

// What Windows gives for English (United States).
LocaleFormats EnglishLocaleFormats();
// The date parts from the LC_TIME data of a POSIX locale ("de_DE.UTF-8"): the short date from
// its date format, the long date from the date part of its date-and-time format with the names
// written out in full, the stand-alone month names where the locale has them. False, leaving
// formats as they were, when the locale is not installed.
bool ReadLocaleTimeFormats(const char* localeName, LocaleFormats& formats);
// The decimal separator from the LC_NUMERIC data of a POSIX locale; false as above.
bool ReadLocaleNumericFormats(const char* localeName, LocaleFormats& formats);
// The user's formats: English when headless (KYV_HEADLESS=1, or neither DISPLAY nor
// WAYLAND_DISPLAY) and for the C and POSIX locales; otherwise LC_TIME and LC_NUMERIC as the
// environment names them (LC_ALL, then the category's own variable, then LANG), each part
// English when its locale is not installed.
LocaleFormats GetUserLocaleFormats();
// A strftime date format in the Windows pattern form. Time conversions are dropped together
// with the literal text written right after them ("%H:%M" and "%H시" vanish whole), and so are
// conversions a pattern cannot express (day of the year, week numbers, eras, zones); blanks
// and commas left at either end go too. longNames writes abbreviated day and month names out
// in full. "%x" stands for xFormat (which may not use "%x" itself).
std::u16string WindowsDatePattern(std::string_view format, bool longNames,
                                  std::string_view xFormat = {});

}  // namespace win
