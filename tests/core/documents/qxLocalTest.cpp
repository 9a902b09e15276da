/*
 * Checks date and time formatting, calendar arithmetic and the lookup of translated texts. Month
 * names, the language name and the translation hook are globals, so a test that changes them puts
 * them back before it ends; otherwise later tests would see the change. The formatting calls
 * replace the output string and do not append to it.
 */
#include "core/documents/qxLocal.h"

#include <gtest/gtest.h>

namespace kyv {
namespace {

win::SYSTEMTIME Date(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
  win::SYSTEMTIME t{};
  t.wYear = static_cast<win::WORD>(y);
  t.wMonth = static_cast<win::WORD>(m);
  t.wDay = static_cast<win::WORD>(d);
  t.wHour = static_cast<win::WORD>(hh);
  t.wMinute = static_cast<win::WORD>(mm);
  t.wSecond = static_cast<win::WORD>(ss);
  t.wMilliseconds = static_cast<win::WORD>(ms);
  t.wDayOfWeek = 3;  // deliberately wrong: the weekday is computed, never read
  return t;
}

std::u16string Fmt(const std::u16string& pattern, const win::SYSTEMTIME& date) {
  std::u16string out;
  FormatDatePattern(out, date, pattern);
  return out;
}

TEST(DateFormat, PatternsOn5March2024) {
  // The length of a letter run picks the form: d gives 5, dd gives 05, ddd and dddd give names,
  // and five letters fall back to a number padded to that width. An empty pattern means
  // dd.mm.yyyy, two single quotes give one, and an unclosed quote runs to the end.
  const struct {
    const char16_t* Pattern;
    const char16_t* Expected;
  } cases[] = {
      {u"d.m.yy", u"5.3.24"},   {u"DD/MM/YYYY", u"05/03/2024"},
      {u"", u"05.03.2024"},     {u"dddd, d mmmm yyyy", u"Tuesday, 5 March 2024"},
      {u"ddd mmm", u"Tue Mar"}, {u"\"at\" d", u"at 5"},
      {u"''d", u"'5"},          {u"'unclosed d", u"unclosed d"},
      {u"yyy Y", u"2024 2024"}, {u"ddddd", u"00005"},
      {u"x-d", u"x-5"},  // other letters are copied
  };
  for (const auto& c : cases)
    EXPECT_EQ(Fmt(c.Pattern, Date(2024, 3, 5)), c.Expected)
        << std::string(c.Pattern, c.Pattern + std::char_traits<char16_t>::length(c.Pattern));
}

TEST(DateFormat, MonthOutsideTableGivesDigits) {
  // Month 13 has no name, so the three letters give the number padded to three digits.
  EXPECT_EQ(Fmt(u"mmm", Date(2024, 13, 5)), u"013");
}

TEST(DateFormat, RussianGenitiveOnlyAfterTheStart) {
  auto saved = LongMonthNames;
  // The table counts from 0, so index 2 is March.
  LongMonthNames[2] = u"Март";
  LongMonthNames[4] = u"Май";
  EXPECT_EQ(Fmt(u"d mmmm", Date(2024, 3, 5)), u"5 марта");
  EXPECT_EQ(Fmt(u"d mmmm", Date(2024, 5, 5)), u"5 мая");
  EXPECT_EQ(Fmt(u"mmmm", Date(2024, 3, 5)), u"Март");
  LongMonthNames = saved;
  EXPECT_EQ(RussianGenitive(u"Январь"), u"января");
  EXPECT_EQ(RussianGenitive(u"March"), u"March");
}

TEST(DateFormat, TimePartsAndCalendar) {
  std::u16string out;
  auto t = Date(2024, 3, 5, 7, 8, 9, 45);
  // The last argument is a set of bits: 1 for hours, 6 for minutes and seconds together, 8 for
  // milliseconds. 15 asks for them all.
  FormatTimeParts(out, t, 15);
  EXPECT_EQ(out, u"07:08:09.045");
  FormatTimeParts(out, t, 6);
  EXPECT_EQ(out, u"08:09");
  FormatTimeParts(out, t, 8);
  EXPECT_EQ(out, u"045");
  FormatDateTimeParts(out, t, u"", 7);
  EXPECT_EQ(out, u"05.03.2024 07:08:09");

  // Day 1 is 1 January of year 1. Weekdays count from Sunday as 0, so Saturday is 6 and Tuesday is
  // 2.
  EXPECT_EQ(DayNumber(1, 1, 1), 1);
  EXPECT_EQ(WeekdayIndex(Date(2000, 1, 1)), 6);
  EXPECT_EQ(WeekdayIndex(Date(2024, 3, 5)), 2);
  EXPECT_TRUE(LeapYear(2000));
  EXPECT_FALSE(LeapYear(1900));
  EXPECT_TRUE(LeapYear(2024));
  // 1 March follows 29 February in a leap year only.
  EXPECT_EQ(DayNumber(2024, 3, 1) - DayNumber(2024, 2, 28), 2);
  EXPECT_EQ(DayNumber(2023, 3, 1) - DayNumber(2023, 2, 28), 1);
}

TEST(Localisation, LookupsAndReferences) {
  std::u16string out;
  // With no hook set, a section and key give the marker "?Title@Main", and a third part serves as
  // the default. Texts with one part or four are copied unchanged.
  LocalizeRef(out, u"Main:Title");
  EXPECT_EQ(out, u"?Title@Main");
  LocalizeRef(out, u"Main:Title:Show");
  EXPECT_EQ(out, u"Show");
  LocalizeRef(out, u"Title");
  EXPECT_EQ(out, u"Title");
  LocalizeRef(out, u"a:b:c:d");
  EXPECT_EQ(out, u"a:b:c:d");

  TranslationHook = [](void* ctx, std::u16string& result, const std::u16string& section,
                       const std::u16string& key, const std::u16string&) {
    if (section == u"Main" && key == u"Title") result = *static_cast<std::u16string*>(ctx);
  };
  std::u16string translated = u"Titel";
  TranslationContext = &translated;
  LocalizeRef(out, u"Main:Title");
  EXPECT_EQ(out, u"Titel");
  // The hook leaves the result alone for a key it does not know, so the default remains.
  Localize(out, u"Main", u"Other", u"dflt");
  EXPECT_EQ(out, u"dflt");
  // The context points to a local string, so it must be cleared before that string goes out of
  // scope.
  TranslationHook = nullptr;
  TranslationContext = nullptr;
}

TEST(Localisation, LanguageShortName) {
  auto saved = LanguageName;
  LanguageName = u"Deutsch (German)";
  EXPECT_EQ(GetLanguageShortName(), u"Deutsch");
  LanguageName = u"English";
  EXPECT_EQ(GetLanguageShortName(), u"English");
  LanguageName = saved;
}

}  // namespace
}  // namespace kyv
